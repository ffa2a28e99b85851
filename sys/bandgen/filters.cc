/*
 * Turns a client's destination and source entries into filter lines, one for each combination of
 * addresses and ports. write_filters chooses the shape of the lines by which kinds of entry the
 * client has. The helpers then ask the filter_writer for a line start, print the address, port and
 * mark clauses straight to its out, and ask it for the line end. Start, clauses and end must come
 * in that order, because together they build one line.
 */
#include "filters.h"

#include <cstring>

#include "address.h"
#include "burst.h"

namespace {

// Each clause opens with a blank, so clauses printed in a row stay apart whichever of them a line
// uses. The mask 0xffff compares all 16 bits of a port.
constexpr const char *dport_clause = " match ip dport %d 0xffff ";
constexpr const char *sport_clause = " match ip sport %d 0xffff ";
constexpr const char *short_sport_clause = " match ip sport %d 0xffff";
constexpr const char *src_clause = " match ip src %s";
constexpr const char *mark_clause = " match mark %d 0xffff ";

// Any address, but only where the line also matches a port; elsewhere it is
// printed like every other address.
bool wildcard(const address &a) { return std::strncmp(a.address.c_str(), "0.0.0.0", 7) == 0; }

// A mark of zero or less adds no clause, and the line then matches on its addresses and ports
// alone.
void mark(filter_writer &w, const q_client &c) {
  if (c.mark > 0) std::fprintf(w.out, mark_clause, c.mark);
}

void dst_or_bare_start(filter_writer &w, const address &d) {
  if (wildcard(d))
    w.bare_start();
  else
    w.dst_start(d.address.c_str());
}

void src_unless_wildcard(filter_writer &w, const address &s) {
  if (!wildcard(s)) std::fprintf(w.out, src_clause, s.address.c_str());
}

void source_only(filter_writer &w, const q_client &c, unsigned int minor) {
  for (const std::string &entry : c.src) {
    // The address_ptr owns the parsed entry for this turn of the loop; the port pointers below
    // only borrow from it.
    address_ptr s(parse_addr(entry.c_str()));
    if (!s->ports) {
      w.src_start(s->address.c_str());
      mark(w, c);
      w.end_with_blank(minor);
      continue;
    }
    // Matches on one line must all hold at once, so each port needs a line of its own.
    for (const port_list *p = s->ports.get(); p; p = p->next_port.get()) {
      if (wildcard(*s))
        w.bare_start();
      else
        w.src_start_before_port(s->address.c_str());
      std::fprintf(w.out, short_sport_clause, p->port_nr);
      mark(w, c);
      w.end_with_blank(minor);
    }
  }
}

void destination_only(filter_writer &w, const q_client &c, unsigned int minor) {
  for (const std::string &entry : c.dst) {
    address_ptr d(parse_addr(entry.c_str()));
    // There is no continue here, unlike in source_only: the port loop does nothing on a null list,
    // and the police line below is due with or without ports.
    if (!d->ports) {
      w.dst_start(d->address.c_str());
      mark(w, c);
      w.end(minor);
    }
    for (const port_list *p = d->ports.get(); p; p = p->next_port.get()) {
      dst_or_bare_start(w, *d);
      std::fprintf(w.out, dport_clause, p->port_nr);
      mark(w, c);
      w.end(minor);
    }
    // Written once per entry, after its filter lines: an entry with three ports gives three filter
    // lines and one police line.
    if (c.upload > 0) w.police(d->address.c_str(), c.upload, effective_burst(0, c.upload));
  }
}

// Two destination ports and three source ports give six lines, with the source port changing
// fastest.
void one_pair(filter_writer &w, const q_client &c, unsigned int minor, const address &d,
              const address &s) {
  if (d.ports && s.ports) {
    for (const port_list *dp = d.ports.get(); dp; dp = dp->next_port.get()) {
      for (const port_list *sp = s.ports.get(); sp; sp = sp->next_port.get()) {
        dst_or_bare_start(w, d);
        std::fprintf(w.out, dport_clause, dp->port_nr);
        src_unless_wildcard(w, s);
        std::fprintf(w.out, sport_clause, sp->port_nr);
        mark(w, c);
        w.end(minor);
      }
    }
  } else if (d.ports) {
    for (const port_list *dp = d.ports.get(); dp; dp = dp->next_port.get()) {
      dst_or_bare_start(w, d);
      std::fprintf(w.out, dport_clause, dp->port_nr);
      src_unless_wildcard(w, s);
      mark(w, c);
      w.end(minor);
    }
  } else if (s.ports) {
    for (const port_list *sp = s.ports.get(); sp; sp = sp->next_port.get()) {
      dst_or_bare_start(w, d);
      src_unless_wildcard(w, s);
      std::fprintf(w.out, sport_clause, sp->port_nr);
      mark(w, c);
      w.end(minor);
    }
  } else {
    w.dst_start(d.address.c_str());
    std::fprintf(w.out, src_clause, s.address.c_str());
    mark(w, c);
    w.end(minor);
  }
}

// No police line here, whatever the upload limit: policing acts only for
// clients with destination entries alone.
void both_kinds(filter_writer &w, const q_client &c, unsigned int minor) {
  for (const std::string &dst_entry : c.dst) {
    for (const std::string &src_entry : c.src) {
      address_ptr d(parse_addr(dst_entry.c_str()));
      address_ptr s(parse_addr(src_entry.c_str()));
      one_pair(w, c, minor, *d, *s);
    }
  }
}

}  // namespace

void write_filters(filter_writer &writer, const q_client &client, unsigned int minor) {
  // The choice rests on the counts while the helpers walk the lists, so dst_nr and src_nr must
  // agree with dst and src.
  const bool has_dst = client.dst_nr > 0;
  const bool has_src = client.src_nr > 0;
  if (!has_dst && !has_src) {
    if (client.mark > 0) writer.mark_only(client.mark, minor);
  } else if (!has_dst) {
    source_only(writer, client, minor);
  } else if (!has_src) {
    destination_only(writer, client, minor);
  } else {
    both_kinds(writer, client, minor);
  }
}

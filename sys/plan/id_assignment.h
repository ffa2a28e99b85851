// Class ids that stay with their owners: which minor each class and client
// held when the lists were last numbered, read from and written to a small
// text file (bandgen --ids FILE) so that the next configuration keeps them.
//
// The file has one line per class or client, in the order of the
// configuration it was written from, as bandgen --ids <cfg_file> prints
// them less the line number:
//   1:0x20 class office
//   1:0x21 client boss office
// Blank lines and lines beginning with '#' are skipped, and so are the
// filter places kept in the same file (filter_places.h). With --hashed the
// file keeps the layout's table numbers too, in lines of their own
// (table_ids.h), and with --shards the shard of each class (shard_keep.h).
//
// Numbering the lists by an assignment: first every client that asks for
// an id with an `id N;` statement gets it, whatever the assignment says
// (a class or client that held it takes another). Then each class keeps the minor the
// assignment gives its name, each client the one it gives its name in its
// class's name; a name that repeats (two clients of one name in one class,
// two classes of one name) is told apart by its order, the n-th of a name
// taking the n-th minor the assignment has for it. Whoever the assignment
// does not name, or whose minor another entry took first, takes the lowest
// minor left free, in a file that asks for ids the classes before the
// clients. A client that moves to another class is thus a client
// gone and a client new; the ids that nobody keeps are free again. With no
// assignment, and lists without gaps, this is the positional numbering of
// class_ids.h.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shard_keep.h"
#include "table_ids.h"

class id_assignment {
 public:
  // Reads the text of an assignment file. False, with `error` naming the
  // line, for a line not in the form above, a minor out of the classes'
  // range or one given twice.
  bool parse(std::string_view text, std::string &error);

  // Gives every class and client of the lists its minor, and takes the
  // lists' numbering as this assignment. False (the lists unnumbered),
  // with `error` (a line), when there are more classes and clients than
  // minors, or a client asks for an id outside them or one that another
  // client asked for.
  bool number_lists(std::string &error);

  // Whether a client of the lists asks for its id (`id N;`): such lists
  // are numbered by an assignment even when none is kept, since the
  // positional numbering would not give them what they ask.
  static bool lists_ask_ids();

  // The assignment of the numbered lists, as the file holds it.
  static std::string text_of_lists();

  bool empty() const {
    return classes_.empty() && clients_.empty() && tables_.empty() && shards_.empty();
  }

  // The hashed layout's table numbers: those read, until a layout
  // planned by them replaces them with its own.
  kept_tables &tables() { return tables_; }

  // The shard of each class: those read, until a plan of shards made by
  // them replaces them with its own.
  kept_shards &shards() { return shards_; }

 private:
  // Minors by name in order of appearance: classes by their name, clients
  // by "class client".
  using by_name = std::unordered_map<std::string, std::vector<unsigned int>>;
  by_name classes_;
  by_name clients_;
  kept_tables tables_;
  kept_shards shards_;
};

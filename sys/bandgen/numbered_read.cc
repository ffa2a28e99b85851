/*
 * Wraps a configuration reader so that numbering the lists, then placing their filters, follows a
 * read. load() comes first to supply the kept assignment; a later numbered read replaces the text
 * that save() writes.
 */
#include "numbered_read.h"

#include "id_file.h"
#include "reader.h"

namespace {

constexpr const char *id_file_format = "bandgen: class ids %s\n";
constexpr const char *places_format = "bandgen: filter places: %s\n";
constexpr const char *moved_format =
    "bandgen: filter places: %zu filters moved to keep the file's order or to make room\n";
constexpr const char *program_prefix = "bandgen: ";

}  // namespace

bool numbered_reads::load() {
  if (!id_file_) return true;
  std::string error;
  if (!read_id_file(id_file_, ids_, places_, error)) {
    std::fprintf(note_, id_file_format, error.c_str());
    return false;
  }
  as_kernel_ = places_.empty();
  return true;
}

config_reader numbered_reads::reader(const config_reader &read) {
  // The returned reader holds this object by pointer, so it must not outlive it.
  return [this, read](const char *path) {
    const int status = read(path);
    // One bad read of an update's two is enough to stop save(), even if the other was clean.
    if (status != read_clean) clean_ = false;
    if (status == read_nothing) return status;
    if (!id_file_ && !id_assignment::lists_ask_ids()) return status;
    std::string error;
    if (!ids_.number_lists(error)) {
      // The overflow line names the program already; a client's id does not.
      if (!error.starts_with(program_prefix)) std::fputs(program_prefix, note_);
      std::fputs(error.c_str(), note_);
      clean_ = false;
      return read_nothing;
    }
    // Taken now because the lists may be empty again when save() runs, as after an update.
    last_text_ = id_assignment::text_of_lists();
    // Places are kept only where there is a file to keep them in.
    if (placing_ == filter_placing::by_kernel || !id_file_) {
      read_any_ = true;
      return status;
    }
    std::size_t moved = 0;
    const bool as_kernel = as_kernel_;
    // Cleared before placing, so only the first configuration placed can follow the kernel; the
    // next builds on the places kept.
    as_kernel_ = false;
    if (!places_.place_lists(as_kernel, moved, error)) {
      std::fprintf(note_, places_format, error.c_str());
      clean_ = false;
      return read_nothing;
    }
    if (moved) std::fprintf(note_, moved_format, moved);
    last_text_ += places_.text();
    read_any_ = true;
    return status;
  };
}

bool numbered_reads::save() {
  // An unclean read is no failure here: the file just stays as it was.
  if (!id_file_ || !clean_ || !read_any_) return true;
  std::string error;
  if (write_id_file(id_file_, last_text_ + ids_.tables().text() + ids_.shards().text(), error)) return true;
  std::fprintf(note_, id_file_format, error.c_str());
  return false;
}

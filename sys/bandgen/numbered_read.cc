#include "numbered_read.h"

#include "id_file.h"
#include "reader.h"

namespace {

constexpr const char *id_file_format = "bandgen: class ids %s\n";
constexpr const char *program_prefix = "bandgen: ";

}  // namespace

bool numbered_reads::load() {
  if (!id_file_) return true;
  std::string error;
  if (!read_id_file(id_file_, ids_, error)) {
    std::fprintf(note_, id_file_format, error.c_str());
    return false;
  }
  return true;
}

config_reader numbered_reads::reader(const config_reader &read) {
  return [this, read](const char *path) {
    const int status = read(path);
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
    last_text_ = id_assignment::text_of_lists();
    read_any_ = true;
    return status;
  };
}

bool numbered_reads::save() {
  if (!id_file_ || !clean_ || !read_any_) return true;
  std::string error;
  if (write_id_file(id_file_, last_text_ + ids_.tables().text(), error)) return true;
  std::fprintf(note_, id_file_format, error.c_str());
  return false;
}

/*
 * Hands out stored label text for as long as a walk meets the same records in the same order.
 * begin() goes back to the first place, and next() compares the record with the entry there, then
 * returns a slice of one joined string or remakes the text from that place on. An entry holds only
 * the end of its slice, so entries_ and text_ must be cut and extended together.
 */
#include "series_labels.h"

#include "text_append.h"

void series_labels::begin(std::string_view device, std::string_view direction) {
  if (device != device_ || direction != direction_) {
    device_ = device;
    direction_ = direction;
    entries_.clear();
    text_.clear();
  }
  at_ = 0;
}

bool series_labels::same(const entry &e, const monitor_record &r) const {
  return e.kind == r.kind && e.major == r.major && e.minor == r.minor && e.name == r.name &&
         e.class_name == r.class_name;
}

std::string_view series_labels::text_of(std::size_t at) const {
  const std::size_t start = at ? entries_[at - 1].end : 0;
  return std::string_view(text_).substr(start, entries_[at].end - start);
}

std::string_view series_labels::next(const monitor_record &r) {
  const std::size_t at = at_++;
  if (at < entries_.size() && same(entries_[at], r)) {
    return text_of(at);
  }
  // The walks differ from here on (a class the kernel reports anew, a
  // configuration read again): the rest is made again as it comes.
  entries_.resize(at);
  text_.resize(at ? entries_[at - 1].end : 0);
  const bool client = r.kind == record_kind::client;
  text_ += "{device=\"";
  append_label_value(text_, device_);
  text_ += "\",direction=\"";
  text_ += direction_;
  text_ += "\",class=\"";
  append_label_value(text_, client ? r.class_name : r.name);
  text_ += "\",client=\"";
  if (client) {
    append_label_value(text_, r.name);
  }
  text_ += "\",classid=\"";
  if (r.minor >= 0) {
    append_class_id(text_, r.major, r.minor);
  }
  text_ += "\"} ";
  // Pushed once the text is complete, because text_.size() is then the entry's end.
  entries_.push_back(
      {r.kind, r.major, r.minor, std::string(r.name), std::string(r.class_name), text_.size()});
  return text_of(at);
}

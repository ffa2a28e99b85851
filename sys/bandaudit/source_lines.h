// Where each class, client, statement and entry of the lists stands in the
// file, learnt from the reader's tokens as it reads; and the token it
// stopped at when it reported an error.
#pragma once

#include <string>
#include <vector>

struct client_lines {
  int at = 0;  // the keyword "client"
  int bandwidth = 0, limit = 0, burst = 0, priority = 0, mark = 0, upload = 0, id = 0, que = 0;
  std::vector<int> src, dst;  // one per entry, in table order
  bool closed = false;        // its close was read and accepted
};

struct class_lines {
  int at = 0;  // the class name
  int bandwidth = 0, limit = 0, burst = 0, priority = 0, que = 0;
  std::vector<client_lines> clients;
  bool closed = false;
};

struct source_lines {
  int default_at = 0;  // the default bandwidth's number
  std::vector<class_lines> classes;

  // The last token read: after an error, the one the scanner stopped at.
  int last_line = 0;
  std::size_t last_offset = 0;
  std::size_t last_length = 0;

  // Undoes what the last token did: a close that the reader refused
  // closed nothing.
  void refuse_last_token();

  // Where to point for a class or client of the lists (0 when unknown).
  const class_lines *class_at(std::size_t i) const;
  const client_lines *client_at(std::size_t class_index, std::size_t client_index) const;

 private:
  friend struct recorder_access;
  bool *last_closed_ = nullptr;
  std::size_t offset_ = 0;
};

// Records the tokens of one read into `lines` while it lives (one at a
// time: the reader has one token handler).
struct source_recorder {
  explicit source_recorder(source_lines &lines);
  ~source_recorder();
  source_recorder(const source_recorder &) = delete;
  source_recorder &operator=(const source_recorder &) = delete;
};

// The word an error points at: the token, or for a single character that
// starts a word (a misspelt keyword), that word; unprintable bytes escaped.
std::string word_at(const std::string &content, std::size_t offset, std::size_t length);

// The id assignment's file (id_assignment.h) on disk: read when it is
// there, replaced whole when the numbering changes.
#pragma once

#include <string>

#include "filter_places.h"
#include "id_assignment.h"

// Reads `path` into `into`; a path where nothing stands is an empty
// assignment. False, with `error` ("PATH: why" or "PATH line N: why").
bool read_id_file(const std::string &path, id_assignment &into, std::string &error);
// The same, and the filter places the file keeps beside the ids.
bool read_id_file(const std::string &path, id_assignment &ids, filter_places &places,
                  std::string &error);

// Replaces `path` with `text` in one step for its readers: written to a
// temporary file of this process beside it (made anew, never through a
// link: O_EXCL and O_NOFOLLOW, as bandshape's other state files), then
// renamed over it; a file that holds `text` already is left alone. False,
// with `error`.
bool write_id_file(const std::string &path, const std::string &text, std::string &error);

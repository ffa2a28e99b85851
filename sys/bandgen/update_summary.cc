#include "update_summary.h"

namespace {

// bandshape-apply reads these numbers back by their words: the format is
// kept whole here, and pinned by a unit test.
constexpr const char *summary_format =
    "bandgen: summary: %s: classes %lu added, %lu changed, %lu deleted; leaf queues %lu changed; "
    "filters %lu added, %lu changed, %lu deleted; tables %lu added, %lu deleted; rebuilt %lu; "
    "lines %lu\n";

}  // namespace

void write_update_summary(FILE *note, const char *tree_name, const update_counts &c) {
  std::fprintf(note, summary_format, tree_name, c.classes_added, c.classes_changed,
               c.classes_deleted, c.leaves_changed, c.filters_added, c.filters_changed,
               c.filters_deleted, c.tables_added, c.tables_deleted, c.rebuilt, c.lines);
}

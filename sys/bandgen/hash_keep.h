// The hashed layout's tables under the numbers their networks kept
// (bandgen --ids, table_ids.h). The layout numbers its tables by their
// place in the trie and the file, so that a line removed or moved in the
// middle of a file can renumber every table after it; with kept numbers
// each table is named for its network (the run it belongs to and the
// prefix its link matches) and takes the number that name had. A network
// the kept numbers lack takes its own number when that is free, else a
// free one (IPv4 from the bottom, IPv6 from the top, the two lists of a
// qdisc sharing its ids); one that is gone leaves its number free. Only
// the numbers change: every node stays in its table and bucket, so every
// packet walks the same nodes in the same order.
#pragma once

#include "hash_plan.h"
#include "table_ids.h"

// Renumbers one qdisc's two lists (`name4` and `name6` name them in the
// kept numbers) by `kept`, and records their numbers into `next`.
void keep_table_ids(hash_layout &ip4, hash_layout6 &ip6, const char *name4, const char *name6,
                    const kept_tables &kept, kept_tables &next);

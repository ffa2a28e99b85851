// The IFB device's tree as the update compares it (bandgen --update with
// --upload-ifb): its classes, leaf queues and u32 filter list (the hashed
// layout's tables and links among them) as a fresh apply leaves them, each
// with the batch line that adds it. The update writes the IFB's batch from
// two such images as it writes the device's own.
#pragma once

#include "plan.h"
#include "update_image.h"

// The IFB tree of the lists as they stand, for the IFB device of `dev`,
// in the default layout or (`hashed`) in u32 hash tables.
tree_image upload_image_of_lists(const char *dev, const plan_arguments &args, bool hashed);

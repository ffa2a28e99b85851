#include "filter_places.h"

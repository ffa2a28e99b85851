#include "place_runs.h"

#pragma once

#include "columnar/compute/cast.h"
#include "columnar/compute/selection.h"

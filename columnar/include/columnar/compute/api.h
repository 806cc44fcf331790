#pragma once

#include "columnar/compute/cast.h"

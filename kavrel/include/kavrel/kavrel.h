#pragma once

// Everything a program of the family calls.

#include "kavrel/color_parse.h"
#include "kavrel/errors.h"
#include "kavrel/init.h"
#include "kavrel/input_stream.h"
#include "kavrel/options.h"
#include "kavrel/output_checks.h"
#include "kavrel/pixel.h"
#include "kavrel/ppm_read.h"
#include "kavrel/ppm_write.h"
#include "kavrel/row_alloc.h"

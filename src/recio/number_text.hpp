// Numbers as text: parsing the values of free-form records
// (number_parsing.hpp), the free-form rendering of numbers and the
// fixed-width fields of laid-out records (number_formatting.hpp).  Nothing
// here depends on the locale.
#pragma once

#include "recio/number_formatting.hpp"
#include "recio/number_parsing.hpp"

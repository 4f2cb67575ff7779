#include "c_expression.h"

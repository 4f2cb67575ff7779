#include "c_directive.h"

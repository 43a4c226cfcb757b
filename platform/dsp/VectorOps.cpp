#include "platform/dsp/VectorOps.h"

// Input bus of the unit: a buffered bus with nothing of its own.
#pragma once

#include "engine/core/BufferedAudioBus.h"

class BufferedInputBus : public BufferedAudioBus {};

// The most channels one file may have: every per-channel state the program
// keeps (DC offsets, dither histories) is sized by it.
#pragma once

constexpr int max_channels = 64;

#pragma once

// The banner and usage text, on standard output.
void print_usage();

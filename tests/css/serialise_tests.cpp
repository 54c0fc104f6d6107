// CSS serialiser and style hooks.
#include <gtest/gtest.h>

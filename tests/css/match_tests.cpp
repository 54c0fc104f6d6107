// Selector matching against hand-built document trees.
#include <gtest/gtest.h>

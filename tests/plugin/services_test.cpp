#include "plugin/services.h"

#include <gtest/gtest.h>

TEST(UrlHelpers, Placeholder) { EXPECT_EQ(UrlSchemeEquals("http://a/", "HTTP"), 1); }

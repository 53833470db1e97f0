// The framework's GVariant owner: whatever reference it is given, the value
// is released exactly once, when the last of its holders lets it go, also
// after it has been handed to a call that sinks its arguments.
#include <gtest/gtest.h>

#include "framework/core.h"

namespace {

// A string variant whose bytes say when they are freed, i.e. when the value is.
GVariant* watched_string(bool* freed) {
  static const char kText[] = "audio";
  framework::BytesPtr bytes(g_bytes_new_with_free_func(kText, sizeof kText, +[](gpointer flag) {
    *static_cast<bool*>(flag) = true;
  }, freed));
  return g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), TRUE);
}

struct Case {
  const char* name;
  GVariant* (*reference)(GVariant* floating);  // the kind of reference handed over
};

const Case kCases[] = {
    {"floating", [](GVariant* v) { return v; }},
    {"full", [](GVariant* v) { return g_variant_ref_sink(v); }},
};

class VariantOwner : public ::testing::TestWithParam<Case> {};

TEST_P(VariantOwner, ReleasesOnceWhenTheLastHolderGoes) {
  bool freed = false;
  framework::VariantPtr value(GetParam().reference(watched_string(&freed)));
  ASSERT_TRUE(value);
  EXPECT_FALSE(g_variant_is_floating(value.get()));

  // "@s" sinks a floating argument: the tuple takes a reference of its own.
  framework::VariantPtr tuple(g_variant_new("(@s)", value.get()));
  tuple.reset();
  EXPECT_FALSE(freed);
  EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), "audio");

  framework::VariantPtr moved = std::move(value);
  EXPECT_FALSE(value);
  EXPECT_FALSE(freed);
  moved.reset();
  EXPECT_TRUE(freed);
}

INSTANTIATE_TEST_SUITE_P(References, VariantOwner, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

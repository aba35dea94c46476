// gmock matchers for std::expected results, so a failed expectation shows the
// error that came back:
//   EXPECT_THAT(load(file), IsOk());
//   EXPECT_THAT(load(file), IsOkAnd(Field(&Config::port, 3000)));
//   EXPECT_THAT(load(missing), ErrorContains("no such file"));
#pragma once

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include <gmock/gmock.h>

namespace tarvelo::testing {

namespace internal {

// Matches the value (`kValue`) or the error of a std::expected with `inner`.
template <bool kValue, class InnerMatcher>
class ExpectedMatcher {
 public:
  explicit ExpectedMatcher(InnerMatcher inner) : inner_(std::move(inner)) {}

  template <class Expected>
  operator ::testing::Matcher<Expected>() const {
    return ::testing::Matcher<Expected>(new Impl<const Expected&>(inner_));
  }

 private:
  template <class Expected>
  class Impl : public ::testing::MatcherInterface<Expected> {
    using Plain = std::remove_cvref_t<Expected>;
    using Part = std::conditional_t<kValue, typename Plain::value_type, typename Plain::error_type>;

   public:
    explicit Impl(const InnerMatcher& inner)
        : inner_(::testing::SafeMatcherCast<const Part&>(inner)) {}

    void DescribeTo(std::ostream* os) const override {
      *os << (kValue ? "holds a value that " : "holds an error that ");
      inner_.DescribeTo(os);
    }
    void DescribeNegationTo(std::ostream* os) const override {
      *os << (kValue ? "holds an error, or a value that " : "holds a value, or an error that ");
      inner_.DescribeNegationTo(os);
    }
    bool MatchAndExplain(Expected e, ::testing::MatchResultListener* listener) const override {
      if (e.has_value() != kValue) {
        if (e.has_value())
          *listener << "holds a value";
        else
          *listener << "holds the error " << ::testing::PrintToString(e.error());
        return false;
      }
      if constexpr (kValue)
        return ::testing::ExplainMatchResult(inner_, *e, listener);
      else
        return ::testing::ExplainMatchResult(inner_, e.error(), listener);
    }

   private:
    ::testing::Matcher<const Part&> inner_;
  };

  InnerMatcher inner_;
};

}  // namespace internal

MATCHER(IsOk, negation ? "holds an error" : "holds a value") {
  if (arg.has_value())
    return true;
  *result_listener << "holds the error " << ::testing::PrintToString(arg.error());
  return false;
}

template <class InnerMatcher>
auto IsOkAnd(InnerMatcher inner) {
  return internal::ExpectedMatcher<true, InnerMatcher>(std::move(inner));
}

template <class InnerMatcher>
auto HasError(InnerMatcher inner) {
  return internal::ExpectedMatcher<false, InnerMatcher>(std::move(inner));
}

// An error whose text holds `text`.
inline auto ErrorContains(const std::string& text) {
  return HasError(::testing::HasSubstr(text));
}

}  // namespace tarvelo::testing

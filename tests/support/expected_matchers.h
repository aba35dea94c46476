// gmock matchers for std::expected results, so a failed expectation shows the
// error that came back:
//   EXPECT_THAT(load(file), IsOk());
//   EXPECT_THAT(load(file), IsOkAnd(Field(&Config::port, 3000)));
//   EXPECT_THAT(load(missing), ErrorContains("no such file"));
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include <gmock/gmock.h>

// A failed expectation prints a result as "(value ...)" or "(error ...)"
// instead of its bytes, as GoogleTest does for std::optional.
namespace testing::internal {

template <class T, class E>
class UniversalPrinter<std::expected<T, E>> {
 public:
  static void Print(const std::expected<T, E>& result, std::ostream* os) {
    if (result.has_value()) {
      *os << "(value";
      if constexpr (!std::is_void_v<T>) {
        *os << " ";
        UniversalPrint(*result, os);
      }
    } else {
      *os << "(error ";
      UniversalPrint(result.error(), os);
    }
    *os << ")";
  }
};

}  // namespace testing::internal

namespace tarvelo::testing {

namespace matcher_detail {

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
      if (e.has_value() != kValue)
        return false;  // the result's printing shows which it holds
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

}  // namespace matcher_detail

MATCHER(IsOk, negation ? "holds an error" : "holds a value") {
  return arg.has_value();
}

template <class InnerMatcher>
auto IsOkAnd(InnerMatcher inner) {
  return matcher_detail::ExpectedMatcher<true, InnerMatcher>(std::move(inner));
}

template <class InnerMatcher>
auto HasError(InnerMatcher inner) {
  return matcher_detail::ExpectedMatcher<false, InnerMatcher>(std::move(inner));
}

// An error whose text holds `text`.
inline auto ErrorContains(const std::string& text) {
  return HasError(::testing::HasSubstr(text));
}

}  // namespace tarvelo::testing

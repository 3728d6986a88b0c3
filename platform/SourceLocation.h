// The source position that tracked allocations are recorded with. The same
// calls as std::source_location (current(), file_name(), line()), built on the
// compiler builtins that g++ and clang share: clang 14 cannot compile
// libstdc++'s <source_location>, which needs a builtin clang gained later.
#pragma once

#include <cstdint>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace px {

class SourceLocation {
  public:
    // Default arguments are taken where the call is written, so a function
    // whose own default argument is SourceLocation::current() records its caller.
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            uint_least32_t line = __builtin_LINE()) noexcept {
        return SourceLocation(file, line);
    }
    constexpr SourceLocation() noexcept = default;
#ifdef __cpp_lib_source_location
    // Where the standard library has one, a std::source_location converts.
    constexpr SourceLocation(const std::source_location& where) noexcept
        : file_(where.file_name()), line_(where.line()) {}
#endif

    // The path as the compiler saw it, with -ffile-prefix-map applied.
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr uint_least32_t line() const noexcept { return line_; }

  private:
    constexpr SourceLocation(const char* file, uint_least32_t line) noexcept : file_(file), line_(line) {}
    const char* file_ = "";
    uint_least32_t line_ = 0;
};

}  // namespace px

// Byte strings handed out by the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// A view of bytes that can be absent (null) as distinct from present and empty.
// A nested bucket is reported with a null value. Views into the mapping live until
// their transaction ends; copy them (str()) to keep them longer.
class Bytes {
  public:
    constexpr Bytes() = default;  // null
    constexpr Bytes(std::string_view v) : v_(v), present_(true) {}
    constexpr Bytes(const char* p, size_t n) : v_(p, n), present_(true) {}
    Bytes(const std::string& s) : v_(s), present_(true) {}

    constexpr bool isNull() const { return !present_; }
    constexpr std::string_view view() const { return v_; }
    constexpr const char* data() const { return v_.data(); }
    constexpr size_t size() const { return v_.size(); }
    constexpr bool empty() const { return v_.empty(); }
    const uint8_t* udata() const { return reinterpret_cast<const uint8_t*>(v_.data()); }
    std::string str() const { return std::string(v_); }

    // Null equals only null; present values compare by content.
    friend constexpr bool operator==(Bytes a, Bytes b) {
        return a.present_ == b.present_ && a.v_ == b.v_;
    }

  private:
    std::string_view v_;
    bool present_ = false;
};

}  // namespace vorn

// A growing reply text for the guest diagnostics commands: printf pieces
// appended to one heap buffer with a fixed cap, so a reply that outgrows its
// limit is cut at a piece boundary and the caller still closes it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

class GuestDiagText {
public:
    explicit GuestDiagText(size_t cap) : cap_(cap), p_(static_cast<char*>(std::malloc(cap))) {
        if (p_) p_[0] = '\0';
    }
    ~GuestDiagText() { std::free(p_); }
    GuestDiagText(const GuestDiagText&) = delete;
    GuestDiagText& operator=(const GuestDiagText&) = delete;
    bool ok() const { return p_ != nullptr; }
    size_t size() const { return n_; }
    const char* c_str() const { return p_ ? p_ : ""; }
    // Appends the piece when it fits whole; false (nothing appended) when not.
    bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!p_) return false;
        va_list ap;
        va_start(ap, fmt);
        const int k = std::vsnprintf(p_ + n_, cap_ - n_, fmt, ap);
        va_end(ap);
        if (k < 0 || size_t(k) >= cap_ - n_) {
            p_[n_] = '\0';
            return false;
        }
        n_ += size_t(k);
        return true;
    }

private:
    size_t cap_;
    char* p_;
    size_t n_ = 0;
};

// Standard error written a whole line at a time.  std::cerr is unbuffered,
// so each piece of a log line would be a write(2) of its own (about nine per
// request); this buffer sends each finished line with one write, and lines
// from this process never interleave with another's mid-line.
#pragma once

#include <cerrno>
#include <iostream>
#include <streambuf>
#include <string>

#include <unistd.h>

namespace cfgd {

class StderrLines : public std::streambuf {
public:
    // Takes over std::cerr for its lifetime.
    StderrLines() : previous_(std::cerr.rdbuf(this))
    {
        // unitbuf would flush every piece: lines are flushed here instead.
        std::cerr.unsetf(std::ios_base::unitbuf);
    }
    ~StderrLines() override
    {
        sync();
        std::cerr.rdbuf(previous_);
        std::cerr.setf(std::ios_base::unitbuf);
    }
    StderrLines(const StderrLines&) = delete;
    StderrLines& operator=(const StderrLines&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        line_ += traits_type::to_char_type(c);
        if (c == '\n')
            send();
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n; ++i)
            overflow(traits_type::to_int_type(s[i]));
        return n;
    }

    int sync() override
    {
        if (!line_.empty())
            send();
        return 0;
    }

private:
    void send()
    {
        std::size_t at = 0;
        while (at < line_.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line_.data() + at, line_.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // nowhere to log to: the line is dropped
            at += static_cast<std::size_t>(n);
        }
        line_.clear();
    }

    std::streambuf* previous_;
    std::string line_;
};

} // namespace cfgd

// Streaming parser of multipart/form-data bodies: fed block by block as the
// body arrives, it hands part data on without keeping it, so a chunk's bytes
// go to disk once. Only a delimiter's length of bytes is ever held back.
#pragma once

#include <functional>
#include <string>

class MultipartParser final
{
public:
    struct Part
    {
        std::string name;
        std::string filename;
        bool isFile = false;
        std::string contentType;
    };
    using PartBegin = std::function<bool(const Part &)>;
    using PartData = std::function<bool(const char *, size_t)>;
    using PartEnd = std::function<bool()>;

    MultipartParser(const std::string &boundary, PartBegin begin, PartData data, PartEnd end);

    // False once the body is malformed or a callback refused; error() tells why.
    bool feed(const char *data, size_t size);
    // The closing delimiter has been seen.
    bool finished() const { return m_state == State::Epilogue; }
    const std::string &error() const { return m_error; }

    // The boundary parameter of a multipart/form-data content type, or "".
    static std::string boundaryOf(const std::string &contentType);

private:
    enum class State { Preamble, AfterDelimiter, Headers, Data, Epilogue, Failed };

    bool fail(const std::string &why);
    bool parseHeaders();
    bool emit(const char *data, size_t size);
    bool scan(const char *&p, const char *end);
    bool delimiterFound();

    std::string m_delimiter; // CR LF "--" boundary
    PartBegin m_begin;
    PartData m_data;
    PartEnd m_end;
    State m_state = State::Preamble;
    std::string m_buffer; // held-back bytes: a possible delimiter start, or headers
    std::string m_error;
};

#pragma once
// libjpeg reports errors by calling error_exit, which must not return: we jump back to the caller's
// setjmp with the library's message, so a broken file is an error result, not an exit().
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace ks740 {

struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline void jpegFail(j_common_ptr info)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

} // namespace ks740

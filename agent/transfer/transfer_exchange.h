// The file-server side of Download and Upload.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "transfer.h"

// Room the device gets for an upload file (text).
inline constexpr int UPLOAD_CONTENT_SIZE = 10240;

// The FileTypes each method takes.
bool download_file_type_ok(const char *file_type);
bool upload_file_type_ok(const char *file_type);

// Fetches and checks the file: 0 with it at imageptr (dl_len bytes, imagetype set), or a
// fault code.
int dev_download_file(const TR_download *args);
// Drops the fetched file (after flashing, or when a transfer fails).
void release_download_image();

int dev_upload(const char *file_type, const char *url, const char *username, const char *password);
// Fills `buffer` (UPLOAD_CONTENT_SIZE bytes) through the named device function: 0, or its
// non-zero result, -1 when it cannot be reached.
int dev_upload_func(char *buffer, const char *name);
// Base64 of the text, or null.
std::unique_ptr<char[]> base64en(const char *text);
// The two upload requests, byte for byte; `basic` is the encoded user:password or null.
std::string upload_first_request(const char *host, const char *path, const char *basic,
                                 std::string_view content);
std::string upload_digest_request(const char *host, const char *path, const char *auth_line,
                                  std::string_view content);

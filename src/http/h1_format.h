// Small pieces of HTTP/1.1 output shared by the server and the client.
#pragma once

#include <string>
#include <string_view>

#include "http/headers.h"

namespace zav::http {

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current second, cached per thread.
std::string_view httpDate();
std::string_view statusText(int status);
// "HTTP/1.1 <status> <reason>\r\n", with room reserved for the fields that follow.
std::string statusLine(int status);
// Appends "Name: value\r\n" for each field.
void appendFields(std::string& out, const Headers& headers);
// Chunk size line "<hex>\r\n".
std::string chunkSizeLine(std::size_t n);
// Whether a response with this status to this method may carry a body.
bool bodyAllowed(int status, std::string_view method);

}  // namespace zav::http

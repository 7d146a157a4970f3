// The headers a plug-in puts in front of a POST body ("Content-type: ...\nContent-length: n\n\n" and the
// body), split from it as the browser does before sending the request.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct PostParts {
  std::vector<std::string> headers;  // "Name: value", the length header left out (the request gets its own)
  std::string body;
};

// The buffer holds headers when it begins with lines "Name: value" (a token, a ':', then the value; lines
// ending in "\n" or "\r\n") closed by an empty line; otherwise all of it is the body. A Content-length
// header shorter than the rest cuts the body to its length.
PostParts SplitPostHeaders(std::string_view buffer);

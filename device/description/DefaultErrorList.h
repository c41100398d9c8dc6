#pragma once
// The built-in error list that stands in for a description without ERRORLIST: the resource text
// (Windows-1252, no byte order mark) decoded to UTF-8.
#include <string>

namespace device {

// The resource text as stored: Windows-1252 bytes.
const std::string& DefaultErrorListResource();
// The same text in UTF-8, ready for the XML library.
std::string DefaultErrorListXml();

}  // namespace device

#ifndef CARRAY_MEDIA_TYPES_H
#define CARRAY_MEDIA_TYPES_H

#include <map>
#include <string>

// The media type that a table gives each file, for a server's Content-Type, from its path's
// extension: the web's types built in, text among them with "; charset=utf-8", and
// application/octet-stream for the rest.

// Extensions, in lowercase and without their dot, and the types given for them, which add to
// the built-in ones or override them.
using media_type_overrides = std::map<std::string, std::string>;

// Takes `given`, `<ext>=<type>`, into `overrides`; false, with `fault` saying why, when it is
// no such pair, or the type is no `type/subtype` of printable ASCII, which a server could not
// send as it stands.
bool add_media_type(const std::string &given, media_type_overrides *overrides, std::string *fault);

// The media type of the file at `path`: by the extension of its last part, case aside.
std::string media_type_of(const std::string &path, const media_type_overrides &overrides);

#endif

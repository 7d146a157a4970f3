// The host's page reader: the first EMBED element of an HTML text, its attributes in the order written.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using EmbedAttributes = std::vector<std::pair<std::string, std::string>>;

// Comments, and the insides of script and style elements, are skipped. Attribute values may be quoted
// with " or ', or bare; the entities &amp; &lt; &gt; &quot; &apos; and numeric ones below 256 are decoded.
// A name without a value gets the empty text. False when the text has no EMBED.
bool FindFirstEmbed(std::string_view html, EmbedAttributes* out);

// The value of the first attribute of that name (without case), or null.
const std::string* FindAttribute(const EmbedAttributes& attrs, std::string_view name);

// "name=value" as given on the command line.
bool ParseEmbedArgument(std::string_view text, std::pair<std::string, std::string>* out);

#pragma once

#include <string>
#include <string_view>

namespace ambrel {

// Rewrites the newer syntax that makers' scripts use and Qt's engine refuses into the
// equivalent the engine compiles, keeping every line where it was (errors name the user's
// lines):
// - `catch {` without a binding gets one;
// - legacy literals with a leading zero (`00`, `017`, `08`) become the decimal they mean;
// - class fields move into the constructor (one made when there is none), static fields of a
//   named class become assignments after it;
// - `throw x` becomes `throw ambrelThrowAt(line), x`, so that a thrown string or number is
//   reported with its line, as a thrown Error is.
// Text the lexer cannot follow (an unclosed string or comment) is given back unchanged, so the
// engine reports its own error with the right line.
std::string toEngineSyntax(std::string_view source);

// Whether running the script may add properties to the global object: it assigns to a name it
// declares nowhere, or uses `this`, `globalThis`, `eval` or `Function`. True when the lexer
// cannot follow the text. (A name declared anywhere counts as declared: scopes are not
// followed, which errs towards false for a script that declares a name in one function and
// assigns it undeclared in another.)
bool mayAddGlobals(std::string_view source);

} // namespace ambrel

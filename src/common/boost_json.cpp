// Boost.JSON's compiled part, built once for the whole program. Libraries
// that read or write JSON link orvanta_boost_json instead of including
// <boost/json/src.hpp> themselves: a second copy would define every Boost.JSON
// symbol twice at link time.
#include <boost/json/src.hpp>

// Must not compile: "%d" given a text. Built by a test that expects failure.
#include "logger.hpp"

void f(const bully::Output& out) { bully::event(out, "Node %d failed.\n", std::string("zero")); }

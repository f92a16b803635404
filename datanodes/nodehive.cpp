/*
 * Defines the stateless facade out of line, so callers must link the library.
 */
#include <nodehive/nodehive.h>

Nodehive::Nodehive() = default;
Nodehive::Nodehive(const Nodehive&) = default;
Nodehive& Nodehive::operator=(const Nodehive&) = default;

void Nodehive::Init() {}

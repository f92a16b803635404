// The viewer's compiled-in pictures (and fonts) live in a static library;
// its users register them once before the first widget is built.
#pragma once

void PathscopeInitResources();

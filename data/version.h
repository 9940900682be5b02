// The project's version, as the VERSION file at the top of the source tree
// gives it.
#ifndef BRISVEL_DATA_VERSION_H
#define BRISVEL_DATA_VERSION_H

const char* brisvel_version();

#endif

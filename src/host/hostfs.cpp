#include "host/hostfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

std::string host_path(const char* path) { return std::string(path); }

int host_mkdir(const char* path) { return mkdir(host_path(path).c_str(), 0777); }

int host_remove(const char* path) { return std::remove(host_path(path).c_str()); }

// The named semaphores this process has open, as the OS layer names them
// ("sem_<pid>_..."), for tests that check that none is left behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

// Names of this process's semaphores present in /dev/shm.
inline std::set<std::string> ownSemNames() {
    std::set<std::string> names;
    const std::string prefix = "sem.sem_" + std::to_string(getpid()) + "_";
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

#pragma once

#include <set>
#include <string>
#include <vector>

/// The files opened or read in some folders (not their subfolders) while it
/// lives, through inotify: what a program under test looked into there,
/// without tracing it.
class LecturasFicheros {
public:
    explicit LecturasFicheros(const std::vector<std::string>& carpetas);
    ~LecturasFicheros();
    LecturasFicheros(const LecturasFicheros&) = delete;
    LecturasFicheros& operator=(const LecturasFicheros&) = delete;

    /// Whether every folder is watched.
    bool vigilando() const { return vigiladas; }
    /// Paths of the files (not folders) opened or read so far, sorted.
    std::vector<std::string> leidos();

private:
    int fd;
    bool vigiladas = false;
    std::vector<std::pair<int, std::string>> carpetas;  // watch descriptor, folder
    std::set<std::string> vistos;
};

#pragma once

/// Owns one file or folder descriptor and closes it on every way out.
class DescriptorFichero {
public:
    explicit DescriptorFichero(int fd = -1) : fd(fd) {}
    ~DescriptorFichero();
    DescriptorFichero(DescriptorFichero&& otro) noexcept;
    DescriptorFichero& operator=(DescriptorFichero&& otro) noexcept;
    DescriptorFichero(const DescriptorFichero&) = delete;
    DescriptorFichero& operator=(const DescriptorFichero&) = delete;

    int get() const { return fd; }
    bool valido() const { return fd >= 0; }
    /// Closes now; false when the close reported an error (a delayed write error).
    bool cerrar();

private:
    int fd;
};

// Memory for secrets: locked into RAM while it holds them, wiped before it is
// released.
//
//   KeyMaterial vchSecret(32);      // page locked, cleansed when freed
//   SecretString strPassphrase;     // same for text
//   strPassphrase.reserve(100);
//   strPassphrase = pszInput;
//
// Locking works on whole pages and several small secrets share a page, so
// LockedPageManager counts the live ranges touching each page: a page is
// locked on its first use and unlocked after its last. A refused mlock (for
// example beyond the locked-memory limit) is ignored; the wipe happens anyway.
//
// wipe_after_free_allocator only wipes; it backs serialization buffers so that
// serialized keys and records do not linger in freed heap memory.
//
// Thread safety: any thread may allocate or free; the manager serialises its
// own state with an internal mutex.
#ifndef TOVALINE_ALLOCATORS_H
#define TOVALINE_ALLOCATORS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <openssl/crypto.h>

// Stops the process with the failed expression when `expr` is false, in every
// build type. For invariants whose violation would corrupt memory.
#define ALWAYS_ASSERT(expr) ((expr) ? static_cast<void>(0) : AssertionFailure(#expr, __FILE__, __LINE__))
[[noreturn]] void AssertionFailure(const char* expression, const char* file, int line);

// Keeps a count of live ranges per page and locks a page while its count is
// non-zero. Locker supplies Lock(address, size) and Unlock(address, size) for
// one page at a time.
template <typename Locker>
class LockedPageManagerBase
{
public:
    // REQUIRES: page_size is a power of two.
    explicit LockedPageManagerBase(size_t page_size) : page_size(page_size), page_mask(~(page_size - 1))
    {
        ALWAYS_ASSERT(!(page_size & (page_size - 1)));
    }

    // Registers [p, p + size); locks every page it touches that was not yet
    // locked. No effect for size 0.
    void RetainRange(const void* p, size_t size)
    {
        if (size == 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        for (uintptr_t page = FirstPage(p); page <= LastPage(p, size); page += page_size) {
            auto it = histogram.find(page);
            if (it != histogram.end()) {
                ++it->second;
            } else {
                locker.Lock(reinterpret_cast<const void*>(page), page_size);
                histogram.emplace(page, 1);
            }
        }
    }

    // Releases a range registered before with the same address and size;
    // unlocks the pages it was the last user of. No effect for size 0.
    // REQUIRES: the range was registered (checked: the process stops).
    void UnlockRange(const void* p, size_t size)
    {
        if (size == 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        for (uintptr_t page = FirstPage(p); page <= LastPage(p, size); page += page_size) {
            auto it = histogram.find(page);
            ALWAYS_ASSERT(it != histogram.end());
            if (--it->second == 0) {
                locker.Unlock(reinterpret_cast<const void*>(page), page_size);
                histogram.erase(it);
            }
        }
    }

    // Number of pages currently locked.
    [[nodiscard]] size_t GetLockedPageCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return histogram.size();
    }

    // Number of live ranges touching the page that holds p (0 when unlocked).
    [[nodiscard]] int GetPageUseCount(const void* p)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = histogram.find(FirstPage(p));
        return it == histogram.end() ? 0 : it->second;
    }

protected:
    Locker locker;

private:
    uintptr_t FirstPage(const void* p) const { return reinterpret_cast<uintptr_t>(p) & page_mask; }
    uintptr_t LastPage(const void* p, size_t size) const
    {
        return (reinterpret_cast<uintptr_t>(p) + size - 1) & page_mask;
    }

    const size_t page_size;
    const size_t page_mask;
    std::mutex mutex; // guards histogram and the lock calls
    std::map<uintptr_t, int> histogram; // page start -> live ranges touching it (>= 1)
};

// Pins pages with mlock and releases them with munlock. The last few pages
// released stay locked a while: a temporary secret on the stack or a short
// lived buffer mostly comes back to the same page, which then costs no system
// call. A page is never locked twice (the manager asks only for unlocked ones).
class MemoryPageLocker
{
public:
    bool Lock(const void* addr, size_t len);
    bool Unlock(const void* addr, size_t len);

    static constexpr size_t IDLE_LOCKED_PAGES = 8;

private:
    const void* idle[IDLE_LOCKED_PAGES] = {}; // still locked, no live range; oldest first
    size_t nIdle = 0;
};

// The process-wide page manager, sized to the system page. Created on first
// use and never torn down (the system drops the locks at exit).
class LockedPageManager : public LockedPageManagerBase<MemoryPageLocker>
{
public:
    static LockedPageManager& Instance();

private:
    LockedPageManager();
};

// Where the secure allocators get and return their storage: the ordinary heap.
struct PlainHeap {
    static void* Allocate(size_t bytes) { return ::operator new(bytes); }
    static void Free(void* p, size_t) { ::operator delete(p); }
};

// The ordinary heap for small blocks; blocks of BLOCK_CACHE_MIN bytes and more
// are rounded up to a power of two and, once freed, kept for the next request
// of their size (up to BLOCK_CACHE_LIMIT idle bytes in all). Large message and
// record buffers come and go many times a second; reusing them spares the
// system's page faults and unmapping for each one.
// Thread safety: any thread may allocate or free.
struct BlockCacheHeap {
    static constexpr size_t BLOCK_CACHE_MIN = size_t{1} << 16;
    static constexpr size_t BLOCK_CACHE_LIMIT = size_t{32} << 20;
    static void* Allocate(size_t bytes);
    static void Free(void* p, size_t bytes);
    // Idle bytes the cache holds now.
    [[nodiscard]] static size_t IdleBytes();
};

// Standard allocator for secrets: storage is registered with the page
// manager on allocation, and cleansed and unregistered before it is freed.
template <typename T, typename Heap = PlainHeap>
struct secure_allocator {
    using value_type = T;

    secure_allocator() noexcept = default;
    template <typename U>
    secure_allocator(const secure_allocator<U, Heap>&) noexcept
    {
    }

    [[nodiscard]] T* allocate(size_t n)
    {
        T* p = static_cast<T*>(Heap::Allocate(n * sizeof(T)));
        LockedPageManager::Instance().RetainRange(p, n * sizeof(T));
        return p;
    }

    void deallocate(T* p, size_t n) noexcept
    {
        if (p == nullptr)
            return;
        OPENSSL_cleanse(p, n * sizeof(T));
        LockedPageManager::Instance().UnlockRange(p, n * sizeof(T));
        Heap::Free(p, n * sizeof(T));
    }

    template <typename U>
    bool operator==(const secure_allocator<U, Heap>&) const noexcept
    {
        return true;
    }
};

// Whether a buffer is cleansed when released. Only buffers that never hold
// anything but public bytes (peer messages as they cross the wire) skip it.
enum class BufferWipe { Yes, No };

// Standard allocator that only cleanses storage before freeing it (unless
// made with BufferWipe::No). The choice travels with a container's storage
// when it is moved or swapped; any instance can free any block.
template <typename T, typename Heap = PlainHeap>
struct wipe_after_free_allocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    wipe_after_free_allocator() noexcept = default;
    explicit wipe_after_free_allocator(BufferWipe wipeIn) noexcept : wipe(wipeIn) {}
    template <typename U>
    wipe_after_free_allocator(const wipe_after_free_allocator<U, Heap>& other) noexcept : wipe(other.wipe)
    {
    }

    [[nodiscard]] T* allocate(size_t n) { return static_cast<T*>(Heap::Allocate(n * sizeof(T))); }

    void deallocate(T* p, size_t n) noexcept
    {
        if (p == nullptr)
            return;
        if (wipe == BufferWipe::Yes)
            OPENSSL_cleanse(p, n * sizeof(T));
        Heap::Free(p, n * sizeof(T));
    }

    template <typename U>
    bool operator==(const wipe_after_free_allocator<U, Heap>&) const noexcept
    {
        return true;
    }

    BufferWipe wipe = BufferWipe::Yes;
};

// Key secrets, master keys and decrypted data.
using KeyMaterial = std::vector<unsigned char, secure_allocator<unsigned char>>;

// A passphrase: text in secure memory. Unlike std::string it never keeps
// characters inside the object itself (short strings would escape locking
// and wiping there): its storage is always the secure heap, holding the
// characters and a terminating NUL, so a string of length n registers n + 1
// bytes. Offers the std::string operations passphrases need.
class SecretString
{
public:
    using value_type = char;
    using iterator = char*;
    using const_iterator = const char*;

    SecretString() = default;
    SecretString(const char* psz) { assign(psz); }
    SecretString(const char* p, size_t n) { assign(p, n); }

    SecretString& operator=(const char* psz) { return assign(psz); }
    SecretString& assign(const char* psz) { return assign(psz, std::char_traits<char>::length(psz)); }
    SecretString& assign(const char* p, size_t n);
    SecretString& append(const char* p, size_t n);
    SecretString& operator+=(const char* psz) { return append(psz, std::char_traits<char>::length(psz)); }
    SecretString& operator+=(char c) { return append(&c, 1); }
    void push_back(char c) { append(&c, 1); }

    // Makes room for n characters without reallocating.
    void reserve(size_t n) { vch.reserve(n + 1); }
    void resize(size_t n, char c = '\0');
    void clear() { vch.clear(); }

    [[nodiscard]] size_t size() const { return vch.empty() ? 0 : vch.size() - 1; }
    [[nodiscard]] size_t length() const { return size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] size_t capacity() const { return vch.capacity() == 0 ? 0 : vch.capacity() - 1; }

    // NUL-terminated; valid until the next change.
    [[nodiscard]] const char* c_str() const { return vch.empty() ? "" : vch.data(); }
    [[nodiscard]] const char* data() const { return c_str(); }
    char* data() { return vch.empty() ? nullptr : vch.data(); }
    char& operator[](size_t i) { return vch[i]; }
    const char& operator[](size_t i) const { return vch[i]; }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return c_str(); }
    const_iterator end() const { return c_str() + size(); }

    [[nodiscard]] std::string_view view() const { return std::string_view(c_str(), size()); }
    [[nodiscard]] friend bool operator==(const SecretString& a, const SecretString& b) { return a.view() == b.view(); }

private:
    std::vector<char, secure_allocator<char>> vch; // characters and NUL, or empty
};

// Overwrites every byte text has allocated, then empties it: for secrets
// that pass through ordinary strings (credentials, request bodies).
inline void WipeString(std::string& text)
{
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

#endif

#include "platform/process.hpp"

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/detail_win.hpp"

namespace orvel::platform {
namespace win {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    // Inside quotes, backslashes are literal except in front of a quote, where
    // each pair stands for one backslash and an odd one escapes the quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows: the trailing backslashes must not escape it.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring command_line(std::wstring_view program, std::span<const std::wstring> args) {
    // The program name is read up to the next quote with no escapes, and a path
    // cannot hold a quote, so plain quotes keep its blanks in it.
    std::wstring line = L"\"";
    line.append(program);
    line.push_back(L'"');
    for (const std::wstring& arg : args) {
        line.push_back(L' ');
        line += quote_argument(arg);
    }
    return line;
}

namespace {

// This process's standard handles as a started program receives them: each
// valid one in the list of the handles it inherits, which takes only
// inheritable handles, so a handle that is not is passed as an inheritable
// copy that goes with this object. Missing and invalid ones are left out and
// passed as none.
class StandardHandles {
public:
    StandardHandles() {
        const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t i = 0; i < std::size(which); ++i) passed_[i] = pass(GetStdHandle(which[i]));
    }

    HANDLE input() const { return passed_[0]; }
    HANDLE output() const { return passed_[1]; }
    HANDLE error() const { return passed_[2]; }
    // Each handle once: the output and the error are often the same handle,
    // and a list that names one twice may be refused.
    std::span<HANDLE> list() { return std::span(list_).first(count_); }

private:
    HANDLE pass(HANDLE handle) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
        for (std::size_t i = 0; i < count_; ++i) {
            if (originals_[i] == handle) return list_[i];
        }
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags)) return nullptr;
        HANDLE passed = handle;
        if ((flags & HANDLE_FLAG_INHERIT) == 0) {
            const HANDLE self = GetCurrentProcess();
            if (!DuplicateHandle(self, handle, self, &passed, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
            copies_[count_] = UniqueHandle(passed);
        }
        originals_[count_] = handle;
        list_[count_] = passed;
        ++count_;
        return passed;
    }

    std::array<HANDLE, 3> passed_{};
    std::array<HANDLE, 3> originals_{};
    std::array<HANDLE, 3> list_{};
    std::array<UniqueHandle, 3> copies_;
    std::size_t count_ = 0;
};

// An attribute list for CreateProcessW holding the one list of handles that
// the program inherits. The handles must outlive it.
class InheritedHandleList {
public:
    std::expected<void, std::string> init(std::span<HANDLE> handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<std::byte[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_error_text());
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size_bytes(), nullptr, nullptr)) {
            return std::unexpected(last_error_text());
        }
        return {};
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

    InheritedHandleList() = default;
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    ~InheritedHandleList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }

private:
    std::unique_ptr<std::byte[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::expected<StartedProcess, std::string> start_process(const std::wstring& program, std::wstring line) {
    // An installer is usually a GUI program, which Windows gives no standard
    // handles unless they are passed explicitly. They are all it inherits:
    // every other inheritable handle of this process (sockets are made so)
    // stays here, since the program may run long after the handle's use.
    StandardHandles standard;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.input();
    startup.StartupInfo.hStdOutput = standard.output();
    startup.StartupInfo.hStdError = standard.error();

    // With no standard handle to pass there is nothing to inherit, and the
    // program starts with none.
    InheritedHandleList inherited;
    DWORD flags = 0;
    const bool inherit = !standard.list().empty();
    if (inherit) {
        if (auto made = inherited.init(standard.list()); !made) return std::unexpected(std::move(made.error()));
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = inherited.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION info{};
    // Naming the program keeps CreateProcessW from searching for it (the
    // current folder included); the command line is only what it is given.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
        // Read before the copies and the list go, which may set it anew.
        const DWORD error = GetLastError();
        return std::unexpected(system_error_text(error, to_utf8_lossy(program)));
    }
    return StartedProcess{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

}  // namespace win

std::expected<std::int32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      std::span<const std::string> args) {
    std::vector<std::wstring> wide_args;
    wide_args.reserve(args.size());
    for (const std::string& arg : args) {
        std::optional<std::wstring> wide = win::to_wide(arg);
        if (!wide) return std::unexpected("argument is not valid utf-8");
        wide_args.push_back(std::move(*wide));
    }

    std::expected<win::StartedProcess, std::string> started =
        win::start_process(program.native(), win::command_line(program.native(), wide_args));
    if (!started) return std::unexpected(std::move(started.error()));
    started->thread.reset();

    if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0) {
        return std::unexpected(win::last_error_text());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(started->process.get(), &code)) return std::unexpected(win::last_error_text());
    // The code is 32 bits as the process left it; read as signed, 0xFFFFFFFF is -1.
    return static_cast<std::int32_t>(code);
}

std::expected<std::int32_t, std::string> run_and_wait(const HeldFile& program, std::span<const std::string> args) {
    // Windows starts a program only by its path. While the file is held no
    // one can write, rename or delete it, nor rename its folder, so the path
    // names the file that was written.
    if (program.handle() == nullptr) return std::unexpected(win::system_error_text(ERROR_INVALID_HANDLE));
    return run_and_wait(program.path(), args);
}

}  // namespace orvel::platform

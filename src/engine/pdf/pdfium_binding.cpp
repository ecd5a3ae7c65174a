/*
 * Finds the PDFium shared library at run time, resolves the functions rendering needs and keeps
 * the result as a single binding for the process. A request first looks at the stored binding; if
 * there is none, the system's library search is tried, then the files beside the executable, and
 * the first library with every function is initialised and stored. A failed search stores nothing,
 * so the next request searches again. One mutex covers the search and the stored binding, a second
 * covers calls into PDFium; where both are needed, the binding's is taken first.
 */
#include "engine/pdf/pdfium_binding.hpp"

#include <dlfcn.h>

#include <memory>

#include "domain/path_text.hpp"

namespace orbel {

namespace {

constexpr const char* kLibraryNames[] = {"pdfium.dll", "libpdfium.dylib", "libpdfium.so"};

// Names the file this build loads and, when it is known, the folder it is looked for in.
std::string missing_library_message(const std::optional<std::filesystem::path>& executable_folder) {
    std::string text = "PDF rendering needs the pdfium library next to Orbel. Place libpdfium.so ";
    if (executable_folder && !executable_folder->empty())
        return text + "in " + path_to_text(*executable_folder) +
               ", the folder of the orbel executable.";
    return text + "beside the orbel executable.";
}

// Guards the search and the stored binding; never held while PDFium renders.
std::mutex& binding_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<PdfiumApi>& stored_binding() {
    static std::unique_ptr<PdfiumApi> binding;
    return binding;
}

// `Function` is deduced from the field passed in, so the untyped address takes that field's
// signature. dlsym checks only the name, so the declarations in PdfiumApi must match the library.
template <class Function>
bool resolve(void* library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(dlsym(library, name));
    return target != nullptr;
}

// Loads one candidate and resolves every function; releases the library when one is missing.
std::unique_ptr<PdfiumApi> try_bind(const std::string& name) {
    // RTLD_NOW makes unresolved function references fail here instead of at a later call;
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    auto api = std::make_unique<PdfiumApi>();
    api->library = name;
    api->handle = library;
    // The chain stops at the first name not found, so one missing function rejects the whole
    // candidate.
    const bool complete =
        resolve(library, "FPDF_InitLibrary", api->init_library) &&
        resolve(library, "FPDF_LoadDocument", api->load_document) &&
        resolve(library, "FPDF_GetPageCount", api->get_page_count) &&
        resolve(library, "FPDF_LoadPage", api->load_page) &&
        resolve(library, "FPDF_GetPageWidthF", api->get_page_width) &&
        resolve(library, "FPDF_GetPageHeightF", api->get_page_height) &&
        resolve(library, "FPDFBitmap_CreateEx", api->bitmap_create_ex) &&
        resolve(library, "FPDFBitmap_FillRect", api->bitmap_fill_rect) &&
        resolve(library, "FPDF_RenderPageBitmap_Start", api->render_page_bitmap_start) &&
        resolve(library, "FPDF_RenderPage_Close", api->render_page_close) &&
        resolve(library, "FPDFBitmap_GetBuffer", api->bitmap_get_buffer) &&
        resolve(library, "FPDFBitmap_GetStride", api->bitmap_get_stride) &&
        resolve(library, "FPDFBitmap_Destroy", api->bitmap_destroy) &&
        resolve(library, "FPDF_ClosePage", api->close_page) &&
        resolve(library, "FPDF_CloseDocument", api->close_document) &&
        resolve(library, "FPDF_GetLastError", api->get_last_error);
    if (!complete) {
        // PdfiumApi has no destructor that closes `handle`, so dropping `api` alone would leave
        // the library loaded.
        dlclose(library);
        return nullptr;
    }
    return api;
}

// Reads the link Linux keeps to the running program, so the result does not depend on the working
// folder. A failed read gives nullopt, which leaves only the system's search.
std::optional<std::filesystem::path> executable_folder() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !executable.has_parent_path())
        return std::nullopt;
    return executable.parent_path();
}

}  // namespace

std::mutex& pdfium_lock() {
    static std::mutex mutex;
    return mutex;
}

// The order of `kLibraryNames` is the order of trial: /opt/orbel gives /opt/orbel/pdfium.dll, then
// libpdfium.dylib, then libpdfium.so. No folder, or a relative one, gives an empty list.
std::vector<std::filesystem::path> pdfium_candidates(
    const std::optional<std::filesystem::path>& executable_folder) {
    std::vector<std::filesystem::path> candidates;
    // Only a folder named in full: a relative one would be found from the working folder, where
    // any file the user opened may have put a library whose code would then run.
    if (executable_folder && executable_folder->is_absolute()) {
        for (const char* name : kLibraryNames)
            candidates.push_back(*executable_folder / name);
    }
    return candidates;
}

// Holds the binding mutex for the whole search, so two threads cannot both load and initialise a
// library. Once a binding exists, the folder argument has no effect.
Result<const PdfiumApi*> pdfium_binding_from(
    const std::optional<std::filesystem::path>& executable_folder) {
    std::lock_guard guard(binding_mutex());
    auto& binding = stored_binding();
    if (binding)
        return binding.get();

    // The system's own search first, by bare name; then only files that exist.
    auto api = try_bind("libpdfium.so");
    for (const auto& candidate : pdfium_candidates(executable_folder)) {
        if (api)
            break;
        // With an error code passed, a path that cannot be examined counts as no file instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec))
            api = try_bind(candidate.string());
    }
    if (!api)
        return fail(missing_library_message(executable_folder));
    {
        // Initialisation enters PDFium, so it takes the lock too, and it comes before the binding
        // is stored so that no caller receives an uninitialised library.
        std::lock_guard pdfium_guard(pdfium_lock());
        api->init_library();
    }
    binding = std::move(api);
    // The caller gets a borrowed pointer; the stored unique_ptr remains the owner.
    return binding.get();
}

Result<const PdfiumApi*> pdfium_binding() {
    {
        // This scope must end before `pdfium_binding_from`, which locks the same non-recursive
        // mutex. If another thread binds in between, the check repeated there returns its binding.
        std::lock_guard guard(binding_mutex());
        if (stored_binding())
            return stored_binding().get();
    }
    return pdfium_binding_from(executable_folder());
}

// Codes without a case of their own, 1 among them, give "unknown error".
std::string pdfium_error_text(unsigned long code) {
    switch (code) {
        case 0:
            return "no error";
        case 2:
            return "the file could not be found or opened";
        case 3:
            return "the file is not a PDF or is damaged";
        case 4:
            return "a password is required";
        case 5:
            return "the security scheme is not supported";
        case 6:
            return "the page could not be found or read";
        default:
            return "unknown error";
    }
}

// Pointers handed out earlier are invalid after this, so nothing may still be using them. The
// handle is closed first because it is stored in the object that `reset` destroys.
void reset_pdfium_binding_for_tests() {
    std::lock_guard guard(binding_mutex());
    if (auto& binding = stored_binding()) {
        dlclose(binding->handle);
        binding.reset();
    }
}

}  // namespace orbel

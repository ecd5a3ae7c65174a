// Merging, splitting and reorganising the pages of existing PDFs.
#include "engine/pdf_pages.hpp"

#include <map>
#include <set>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "domain/path_text.hpp"
#include "engine/output_names.hpp"
#include "engine/pdf_document.hpp"

namespace orbel {

namespace {

// Attributes a page inherits from the page tree nodes above it.
const char* const kInheritedKeys[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

// Used by organize_pdf for whatever is thrown while the pages are read, reordered or turned into
// output objects, so even a read error is reported against the output path.
std::string pdf_save_error(const std::filesystem::path& output, const std::string& cause) {
    return "Could not save " + path_to_text(output) + ": " + cause;
}

// Shared by both branches of organize_pdf, for a first page's parent or a catalog's /Pages that
// cannot serve as a tree node.
Failure page_tree_update_error() {
    return fail("Could not update the page tree.");
}

// The page's own copy of every attribute it inherits, so it reads the same under any parent.
void hold_inherited_attributes(QPDFPageObjectHelper& page, QPDFObjectHandle target) {
    for (const char* key : kInheritedKeys) {
        // A page's own value overrides the inherited one, so a target with /Rotate 90 under a node
        // with /Rotate 0 keeps 90.
        if (target.hasKey(key))
            continue;
        // The lookup climbs the page's /Parent chain, so it has to run while the old parents are
        // still in place. Passing false asks for the value without the library first making a
        // private copy of a shared one.
        auto value = page.getAttribute(key, false);
        if (!value.isNull())
            target.replaceKey(key, value);
    }
}

// Null objects are left out, so a reference to one finds no entry in the merge numbering or in the
// written set of document_as_is and is treated like a reference to a dropped object.
std::vector<QPDFObjectHandle> document_objects(QPDF& pdf) {
    std::vector<QPDFObjectHandle> objects;
    for (auto& object : pdf.getAllObjects()) {
        if (!object.isNull() && !is_file_structure(object))
            objects.push_back(object);
    }
    return objects;
}

// --- merge ---------------------------------------------------------------------------------

struct MergeSource {
    // Keeps the parsed document alive: the object handles held in the Merger still belong to it
    // until build has turned them into text.
    OpenedPdf opened;
    std::map<QPDFObjGen, uint32_t> numbers;  // the object's number in the merged document
};

// The source is an index into sources_ and not a pointer, because the vector moves its elements
// when it grows. It tells whose number map translates the references inside the object.
struct MergedObject {
    size_t source;
    QPDFObjectHandle object;
};

// One output page: its provisional number, its input, and a shallow copy that already carries the
// inherited attributes.
struct CollectedPage {
    uint32_t number;
    size_t source;
    QPDFObjectHandle page;
};

// Joins documents in two numbering passes. Call add once per input, in output order, then build
// once. Each add gives its objects provisional numbers that run on across inputs: if the first
// input has 10 objects, the second starts at 11. Only then is it known which objects are dropped,
// so build closes the gaps and rewrites each reference through both maps. The first page tree node
// and first catalog met serve the whole output; later ones are dropped.
class Merger {
  public:
    Status add(const std::filesystem::path& path) {
        auto opened = open_pdf(path);
        if (!opened)
            return opened.failure();
        // Opening can succeed on an encrypted file, for one when its user password is empty, so
        // this needs a check of its own.
        if (opened->pdf->isEncrypted())
            return fail("Unlock " + path_to_text(path) + " before merging.");
        sources_.push_back({std::move(*opened), {}});
        const size_t index = sources_.size() - 1;
        auto& source = sources_.back();
        QPDF& pdf = *source.opened.pdf;

        std::vector<QPDFPageObjectHelper> pages;
        try {
            // Runs before the objects are listed, because walking the page tree can repair it and
            // add objects, such as a copy of a page that is listed twice. Those need numbers too.
            pages = QPDFPageDocumentHelper(pdf).getAllPages();
        } catch (const std::exception& error) {
            return fail("Could not read a page: " + describe_exception(error));
        }
        const auto objects = document_objects(pdf);
        for (const auto& object : objects)
            source.numbers.emplace(object.getObjGen(), next_number_++);

        for (auto& page : pages) {
            auto original = page.getObjectHandle();
            const auto found = source.numbers.find(original.getObjGen());
            // A page without a provisional number cannot be referenced from the new /Kids, so it
            // is skipped.
            if (found == source.numbers.end() || !original.isDictionary())
                continue;
            // The inherited attributes go into a copy, so the input's own page dictionary stays as
            // it was read.
            auto copy = original.shallowCopy();
            hold_inherited_attributes(page, copy);
            pages_.push_back({found->second, index, copy});
        }
        // Needs the numbering loop above to have finished, since sort_by_type looks up each number
        // with at(), which throws for an unknown object.
        for (const auto& object : objects)
            sort_by_type(index, object);
        return {};
    }

    // Needs a tree node and a catalog from some earlier add; with no inputs at all it ends at the
    // first check. All inputs must be added before this, because numbering covers just what has
    // been collected by now.
    Result<OutputDocument> build() {
        if (!tree_)
            return fail("No page tree found in these PDFs.");
        if (!catalog_)
            return fail("No catalog found in these PDFs.");
        // Comes before any use of final_id or ref_map: with final_numbers_ still empty, the first
        // would throw and the second would treat each reference as dropped.
        number_consecutively();

        OutputDocument document;
        for (const auto& [number, kept] : copied_)
            document.objects.push_back(
                output_object(kept.object, final_id(number), ref_map(kept.source)));

        const auto tree_ref = reference_text(final_id(tree_->first));
        std::string kids;
        size_t count = 0;
        // The order of pages_ is the reading order of the result: inputs in the order they were
        // added, and within each its own page order. The same loop writes the page objects and
        // gathers their references for /Kids.
        for (const auto& page : pages_) {
            OutputObject out;
            out.number = static_cast<uint32_t>(final_id(page.number).getObj());
            // The old /Parent may be an intermediate node that is not written, so each page is
            // hung directly under the one kept node. This flattening is why add copied the
            // inherited attributes first.
            out.body = "<<" + dictionary_entries(page.page, ref_map(page.source), {"/Parent"}) +
                       " /Parent " + tree_ref + " >>";
            document.objects.push_back(std::move(out));
            kids += (count++ == 0 ? "" : " ") + reference_text(final_id(page.number));
        }

        const auto& [tree_number, tree] = *tree_;
        OutputObject tree_out;
        tree_out.number = static_cast<uint32_t>(final_id(tree_number).getObj());
        // The kept node becomes the root: it loses its own parent.
        tree_out.body =
            "<<" +
            dictionary_entries(tree.object, ref_map(tree.source), {"/Kids", "/Count", "/Parent"}) +
            " /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
        document.objects.push_back(std::move(tree_out));

        const auto& [catalog_number, catalog] = *catalog_;
        OutputObject catalog_out;
        catalog_out.number = static_cast<uint32_t>(final_id(catalog_number).getObj());
        // /Outlines is left out because sort_by_type drops the outline objects it would lead to,
        // and /Pages must name the rebuilt tree.
        catalog_out.body =
            "<<" +
            dictionary_entries(catalog.object, ref_map(catalog.source), {"/Pages", "/Outlines"}) +
            " /Pages " + tree_ref + " >>";
        document.objects.push_back(std::move(catalog_out));
        document.trailer = " /Root " + reference_text(final_id(catalog_number));
        return document;
    }

  private:
    // Decides what becomes of a numbered object. Pages are passed over because add has put its own
    // copies in pages_, outlines are dropped, and whatever is neither tree node nor catalog is
    // kept for copying.
    void sort_by_type(size_t source, QPDFObjectHandle object) {
        const uint32_t number = sources_[source].numbers.at(object.getObjGen());
        const auto type = type_name(object);
        if (type == "Page" || type == "Outlines" || type == "Outline")
            return;
        if (type == "Pages" || type == "Catalog") {
            // Both slots have the same type, so one reference can stand for either. The first
            // dictionary fills the slot, and later ones fall through to the return; references to
            // those resolve to nothing in ref_map.
            auto& chosen = type == "Pages" ? tree_ : catalog_;
            if (!chosen && object.isDictionary())
                chosen.emplace(number, MergedObject{source, object.shallowCopy()});
            return;
        }
        copied_.emplace(number, MergedObject{source, object});
    }

    // The written documents' objects are numbered 1, 2, … in the order of their numbers.
    void number_consecutively() {
        // The set sorts the surviving numbers and merges repeats, so provisional numbers 2, 5 and
        // 9 become 1, 2 and 3 with their order kept.
        std::set<uint32_t> present;
        for (const auto& [number, kept] : copied_)
            present.insert(number);
        for (const auto& page : pages_)
            present.insert(page.number);
        // Both are dereferenced unchecked; build has already returned if either is empty.
        present.insert(tree_->first);
        present.insert(catalog_->first);
        uint32_t next = 1;
        for (const uint32_t number : present)
            final_numbers_[number] = next++;
    }

    // For objects known to be kept: at() throws for a dropped number, while ref_map answers
    // nothing for it. The generation is 0 throughout, as in a newly written file.
    QPDFObjGen final_id(uint32_t number) const {
        return QPDFObjGen(static_cast<int>(final_numbers_.at(number)), 0);
    }

    // Translates a reference found inside one input in two steps, from its id to the provisional
    // number to the final one. Object 3 of a second input may be 13 provisionally and 11 in the
    // output. The function holds a pointer to this Merger, so it must not outlive it.
    RefMap ref_map(size_t source) const {
        return [this, source](QPDFObjGen id) -> std::optional<QPDFObjGen> {
            const auto& numbers = sources_[source].numbers;
            const auto number = numbers.find(id);
            if (number == numbers.end())
                return std::nullopt;
            const auto final_number = final_numbers_.find(number->second);
            if (final_number == final_numbers_.end())
                return std::nullopt;  // dropped: an outline, another input's tree or catalog
            return QPDFObjGen(static_cast<int>(final_number->second), 0);
        };
    }

    std::vector<MergeSource> sources_;
    // Carries on from one input to the next, which keeps equal object ids of different inputs
    // apart. It starts at 1 because PDF reserves object number 0.
    uint32_t next_number_ = 1;
    std::vector<CollectedPage> pages_;
    // Keyed by provisional number, like tree_ and catalog_; the ordered map makes the objects come
    // out in input order.
    std::map<uint32_t, MergedObject> copied_;
    std::optional<std::pair<uint32_t, MergedObject>> tree_;
    std::optional<std::pair<uint32_t, MergedObject>> catalog_;
    // From provisional to final number; empty until number_consecutively runs.
    std::map<uint32_t, uint32_t> final_numbers_;
};

// --- organize ------------------------------------------------------------------------------

bool lists_every_page_once(const std::vector<uint32_t>& order, size_t page_count) {
    // With the length equal to the page count, no repeats and no number out of range, every page
    // must be present. For three pages {3, 1, 2} passes and {1, 1, 2} stops at the second 1.
    // Refusing an empty order also lets organize_pdf call order.front().
    if (order.empty() || order.size() != page_count)
        return false;
    std::vector<bool> seen(page_count, false);
    for (const uint32_t number : order) {
        // Zero and too large numbers are ruled out first, because the last test uses number - 1 as
        // an index.
        if (number == 0 || number > page_count || seen[number - 1])
            return false;
        seen[number - 1] = true;
    }
    return true;
}

// Page numbers count from 1. They are not checked here, so the order must have passed
// lists_every_page_once. The handles refer to the document's own pages, and changes made through
// them show in the document.
std::vector<QPDFObjectHandle> page_refs_in_order(const std::vector<uint32_t>& order,
                                                 const std::vector<QPDFPageObjectHelper>& pages) {
    std::vector<QPDFObjectHandle> refs;
    refs.reserve(order.size());
    for (const uint32_t number : order)
        refs.push_back(pages[number - 1].getObjectHandle());
    return refs;
}

// Hangs every listed page directly under the root node, for trees where they had several
// parents; each page first takes its own copy of what it inherited.
void rebuild_flat(QPDFObjectHandle root, std::vector<QPDFPageObjectHelper>& pages,
                  const std::vector<QPDFObjectHandle>& refs) {
    // Within each page the attributes are taken before /Parent is replaced; afterwards the old
    // ancestors could no longer be reached from it.
    for (auto& page : pages) {
        hold_inherited_attributes(page, page.getObjectHandle());
        page.getObjectHandle().replaceKey("/Parent", root);
    }
    root.replaceKey("/Kids", QPDFObjectHandle::newArray(refs));
    // /Count is the number of leaf pages below a node, which equals the length of /Kids here
    // because every kid is a page.
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(refs.size())));
}

// The whole document as it stands, every object under its own number.
OutputDocument document_as_is(QPDF& pdf) {
    auto trailer = pdf.getTrailer();
    const auto encryption = trailer.getKey("/Encrypt");
    std::set<QPDFObjGen> written;
    std::vector<QPDFObjectHandle> objects;
    for (auto& object : document_objects(pdf)) {
        if (encryption.isIndirect() && object.getObjGen() == encryption.getObjGen())
            continue;  // the copy is written without encryption
        written.insert(object.getObjGen());
        objects.push_back(object);
    }
    // Must be used only once the loop above has filled the set: a reference to an object further
    // down the list would otherwise look dropped. It holds the set by reference, which is fine
    // while both live in this function.
    const RefMap same = [&written](QPDFObjGen id) -> std::optional<QPDFObjGen> {
        return written.contains(id) ? std::optional(id) : std::nullopt;
    };
    OutputDocument document;
    document.version = pdf.getPDFVersion();
    for (auto& object : objects)
        document.objects.push_back(output_object(object, object.getObjGen(), same));
    // Just these trailer entries carry over. The rest, such as /Encrypt or /Prev, describe the old
    // file's layout or protection and not the new one.
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        auto value = trailer.getKey(key);
        if (value.isNull())
            continue;
        document.trailer += std::string(" ") + key + " ";
        append_value(document.trailer, value, same);
    }
    return document;
}

}  // namespace

Status merge_pdfs(const std::vector<std::filesystem::path>& inputs,
                  const std::filesystem::path& output) {
    Merger merger;
    // Called on the spot so that one try covers both adding and building, and a thrown error
    // becomes a Failure like a returned one. The first input that fails ends the merge before
    // anything is saved.
    auto document = [&]() -> Result<OutputDocument> {
        try {
            for (const auto& input : inputs) {
                if (auto added = merger.add(input); !added)
                    return added.failure();
            }
            return merger.build();
        } catch (const std::exception& error) {
            return fail("Could not read a page: " + describe_exception(error));
        }
    }();
    if (!document)
        return document.failure();
    compress_document(*document);
    return save_document(*document, output);
}

Result<std::vector<std::filesystem::path>> split_pdf(const std::filesystem::path& input,
                                                     const std::filesystem::path& folder) {
    auto opened = open_pdf(input);
    if (!opened)
        return opened.failure();
    size_t page_count = 0;
    try {
        page_count = QPDFPageDocumentHelper(*opened->pdf).getAllPages().size();
    } catch (const std::exception& error) {
        return fail("Could not open " + path_to_text(input) + ": " + describe_exception(error));
    }
    if (page_count == 0)
        return fail("This PDF has no pages.");

    const auto stem = derive_output_stem(input);
    const auto description = path_to_text(input);
    std::vector<std::filesystem::path> written;
    // Each round strips a new copy down to one page, since removing pages destroys the copy for
    // the next round. With three pages and keep at 1, pages 1 and 3 are removed and the file name
    // gets "-page-2".
    for (size_t keep = 0; keep < page_count; ++keep) {
        const std::string save_prefix = "Could not save page " + std::to_string(keep + 1) + ": ";
        std::shared_ptr<Buffer> bytes;
        try {
            // A fresh parse of the same bytes is a full copy of the document.
            auto copy = QPDF::create();
            copy->setSuppressWarnings(true);
            // The library reads from this memory without copying it, so opened has to outlive the
            // copy. The description only names the source in messages.
            copy->processMemoryFile(description.c_str(), opened->bytes->data(),
                                    opened->bytes->size());
            QPDFPageDocumentHelper pages(*copy);
            // This list is a snapshot, so removing pages from the document does not shift the
            // indexes compared with keep.
            const auto all = pages.getAllPages();
            for (size_t other = 0; other < all.size(); ++other) {
                if (other == keep)
                    continue;
                const auto id = all[other].getObjectHandle().getObjGen();
                pages.removePage(all[other]);
                // Whatever still names the removed page now names nothing.
                copy->replaceObject(id, QPDFObjectHandle::newNull());
            }
            // The writer leaves out every object the trailer no longer reaches.
            QPDFWriter writer(*copy);
            writer.setOutputMemory();
            // Together with the decode level below, this passes stream data through as stored,
            // neither unpacked nor packed again.
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.write();
            // The shared pointer owns the finished bytes, which are needed after the writer and
            // the copy are gone.
            bytes = writer.getBufferSharedPointer();
        } catch (const std::exception& error) {
            return fail(save_prefix + describe_exception(error));
        }
        // Asked for once the page's bytes exist, so a page that cannot be built claims no output
        // name.
        auto reserved =
            create_unique_output(folder, stem, "-page-" + std::to_string(keep + 1), "pdf");
        if (!reserved)
            return reserved.failure();
        const std::string_view data(reinterpret_cast<const char*>(bytes->getBuffer()),
                                    bytes->getSize());
        if (auto saved = write_bytes(data, *reserved, save_prefix); !saved)
            return saved.failure();
        written.push_back(*reserved);
    }
    return written;
}

// Puts the pages in the given order, counted from 1, and optionally turns them. The tree is edited
// in the opened document in memory, and the result is then written as a new document to the
// output.
Status organize_pdf(const std::filesystem::path& input, const std::vector<uint32_t>& order,
                    int32_t rotation, const std::filesystem::path& output) {
    auto opened = open_pdf(input);
    if (!opened)
        return opened.failure();
    QPDF& pdf = *opened->pdf;
    OutputDocument document;
    try {
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (!lists_every_page_once(order, pages.size()))
            return fail("List every page number exactly once.");

        auto first = pages[order.front() - 1].getObjectHandle();
        auto parent = first.isDictionary() ? first.getKey("/Parent") : QPDFObjectHandle();
        if (!parent.isInitialized() || !parent.isIndirect())
            return fail("Could not find the page tree.");
        if (!parent.isDictionary())
            return page_tree_update_error();

        const auto refs = page_refs_in_order(order, pages);
        // When every page hangs under the same node, reordering its /Kids is enough and inherited
        // attributes still apply. Pages spread over several nodes cannot be put in arbitrary order
        // that way, so the tree is flattened instead.
        const bool one_parent = std::all_of(pages.begin(), pages.end(), [&](auto& page) {
            auto own = page.getObjectHandle().getKey("/Parent");
            return own.isIndirect() && own.getObjGen() == parent.getObjGen();
        });
        if (one_parent) {
            parent.replaceKey("/Kids", QPDFObjectHandle::newArray(refs));
            parent.replaceKey("/Count",
                              QPDFObjectHandle::newInteger(static_cast<long long>(refs.size())));
        } else {
            auto root = pdf.getRoot().getKey("/Pages");
            // Pages name their parent by reference, so the root has to be an indirect object.
            if (!root.isIndirect() || !root.isDictionary())
                return page_tree_update_error();
            rebuild_flat(root, pages, refs);
        }

        // The value replaces a page's /Rotate and is not added to it; 0 leaves the pages as they
        // are. It comes after rebuild_flat, which may have just copied an inherited /Rotate into
        // the page.
        if (rotation != 0) {
            for (auto ref : refs) {
                if (ref.isDictionary())
                    ref.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
            }
        }
        // Kept inside the try because objects are read while they are turned into text, and that
        // can throw.
        document = document_as_is(pdf);
    } catch (const std::exception& error) {
        return fail(pdf_save_error(output, describe_exception(error)));
    }
    compress_document(document);
    return save_document(document, output);
}

}  // namespace orbel

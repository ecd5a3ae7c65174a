// Merging, splitting and reorganising the pages of existing PDFs.
#include "engine/pdf/pages.hpp"

#include <map>
#include <set>
#include <utility>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "domain/path_text.hpp"
#include "engine/files/output_names.hpp"
#include "engine/files/source_file.hpp"
#include "engine/pdf/document.hpp"
#include "engine/pdf/inflation_guard.hpp"
#include "engine/pdf/objects.hpp"
#include "engine/pdf/page_tree.hpp"

namespace orbel {

namespace {

// Attributes a page inherits from the page tree nodes above it.
const char* const kInheritedKeys[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

// An empty `cause` leaves a prefix ending in ": ", which organize_pdf uses to word a refusal.
std::string pdf_save_error(const std::filesystem::path& output, const std::string& cause) {
    return "Could not save " + path_to_text(output) + ": " + cause;
}

// A stream the library was refused while reading leaves it a document with holes: nothing is
// written from that. Throws std::bad_alloc when the library ran out of memory.
Status refusal_while_reading(const InflationWatch& watch, const std::string& prefix) {
    watch.throw_if_out_of_memory();
    if (watch.refusal())
        return fail(prefix + *watch.refusal());
    return {};
}

Failure page_tree_update_error() {
    return fail("Could not update the page tree.");
}

// Each page of the document once, however often its page tree names it.
std::vector<QPDFPageObjectHelper> document_pages(QPDF& pdf) {
    std::vector<QPDFPageObjectHelper> pages;
    for (auto& page : walk_page_tree(pdf).pages)
        pages.emplace_back(page);
    return pages;
}

// The page's own copy of every attribute it inherits, so it reads the same under any parent.
void hold_inherited_attributes(QPDFPageObjectHelper& page, QPDFObjectHandle target) {
    // `target` is the page itself or a shallow copy of it; the attributes are looked up from
    // `page` through its /Parent chain. This must therefore happen before that /Parent is
    // replaced. A key the page has itself is kept.
    for (const char* key : kInheritedKeys) {
        if (target.hasKey(key))
            continue;
        auto value = page.getAttribute(key, false);
        if (!value.isNull())
            target.replaceKey(key, value);
    }
}

// Null objects and the file's own cross-reference and object streams are left out, so callers give
// them no number and references to them are written as null.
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
    // Stays open until the merge is built, because the handles kept by the merger read from it.
    OpenedPdf opened;
    std::map<QPDFObjGen, uint32_t> numbers;  // the object's number in the merged document
};

// `source` is an index into the merger's sources and selects the reference map for the object's
// values.
struct MergedObject {
    size_t source;
    QPDFObjectHandle object;
};

// `page` is a shallow copy that already holds its inherited attributes; `number` is that of the
// original object, so references to the page find it.
struct CollectedPage {
    uint32_t number;
    size_t source;
    QPDFObjectHandle page;
};

// Call add() for each input in the wanted order, then build() once. An object's identity changes
// twice: its number in its own file becomes a number unique across all inputs, and that becomes a
// consecutive final number. If the first input has 5 objects and the second 4, they take 1 to 5
// and 6 to 9; should 2 then be dropped, 3 is written as 2.
class Merger {
  public:
    // The watch is held by reference and must outlive the merger.
    explicit Merger(const InflationWatch& watch) : watch_(watch) {}

    Status add(const std::filesystem::path& path) {
        auto opened = open_pdf(path);
        if (!opened)
            return opened.failure();
        // This is also true of an encrypted file that the library was able to open.
        if (opened->pdf->isEncrypted())
            return fail("Unlock " + path_to_text(path) + " before merging.");
        sources_.push_back({std::move(*opened), {}});
        const size_t index = sources_.size() - 1;
        auto& source = sources_.back();
        QPDF& pdf = *source.opened.pdf;

        std::vector<QPDFPageObjectHelper> pages;
        try {
            pages = document_pages(pdf);
        } catch (const std::exception& error) {
            return fail("Could not read a page: " + watch_.cause_of(error));
        }
        const auto objects = document_objects(pdf);
        // The counter runs on from one input to the next, so equal object numbers in two files do
        // not clash.
        for (const auto& object : objects)
            source.numbers.emplace(object.getObjGen(), next_number_++);

        for (auto& page : pages) {
            auto original = page.getObjectHandle();
            const auto found = source.numbers.find(original.getObjGen());
            // A page needs a merged number to be listed in the new tree, so one that is not among
            // the collected objects is passed over.
            if (found == source.numbers.end() || !original.isDictionary())
                continue;
            // Only the copy takes on the inherited attributes; the parsed page stays as it was.
            auto copy = original.shallowCopy();
            hold_inherited_attributes(page, copy);
            pages_.push_back({found->second, index, copy});
        }
        for (const auto& object : objects)
            sort_by_type(index, object);
        return {};
    }

    Result<OutputDocument> build() {
        if (!tree_)
            return fail("No page tree found in these PDFs.");
        if (!catalog_)
            return fail("No catalog found in these PDFs.");
        // This has to come after both checks above, since it reads the tree and the catalog, and
        // before any final_id or ref_map call, since those read its result.
        number_consecutively();

        OutputDocument document;
        for (const auto& [number, kept] : copied_)
            document.objects.push_back(
                output_object(kept.object, final_id(number), ref_map(kept.source)));

        const auto tree_ref = reference_text(final_id(tree_->first));
        std::string kids;
        size_t count = 0;
        for (const auto& page : pages_) {
            OutputObject out;
            out.number = static_cast<uint32_t>(final_id(page.number).getObj());
            // The page's old parent may be dropped or belong to another input, so each page is
            // hung directly under the one kept tree node.
            out.body = "<<" + dictionary_entries(page.page, ref_map(page.source), {"/Parent"}) +
                       " /Parent " + tree_ref + " >>";
            document.objects.push_back(std::move(out));
            // Two pages give "3 0 R 4 0 R" and a count of 2; the separator is left out before the
            // first.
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
        // /Pages is pointed at the merged tree. /Outlines goes because sort_by_type does not
        // collect the outline objects it would name.
        catalog_out.body =
            "<<" +
            dictionary_entries(catalog.object, ref_map(catalog.source), {"/Pages", "/Outlines"}) +
            " /Pages " + tree_ref + " >>";
        document.objects.push_back(std::move(catalog_out));
        // Only /Root is named here; the inputs' /Info and /ID are not carried into this trailer.
        document.trailer = " /Root " + reference_text(final_id(catalog_number));
        return document;
    }

  private:
    // Decides which objects are copied as they stand. Objects typed as pages are not, because
    // build() writes the collected ones from `pages_`; one that the tree walk did not collect is
    // dropped, and references to it become null.
    void sort_by_type(size_t source, QPDFObjectHandle object) {
        const uint32_t number = sources_[source].numbers.at(object.getObjGen());
        const auto type = type_name(object);
        if (type == "Page" || type == "Outlines" || type == "Outline")
            return;
        if (type == "Pages" || type == "Catalog") {
            // The first one met wins, even if it was an inner node in its own file. The tree and
            // the catalog are chosen separately. Later ones get no final number.
            auto& chosen = type == "Pages" ? tree_ : catalog_;
            if (!chosen && object.isDictionary())
                chosen.emplace(number, MergedObject{source, object.shallowCopy()});
            return;
        }
        copied_.emplace(number, MergedObject{source, object});
    }

    // The written documents' objects are numbered 1, 2, … in the order of their numbers.
    void number_consecutively() {
        // The set sorts the numbers and holds each once: 1, 3 and 7 become 1, 2 and 3.
        std::set<uint32_t> present;
        for (const auto& [number, kept] : copied_)
            present.insert(number);
        for (const auto& page : pages_)
            present.insert(page.number);
        present.insert(tree_->first);
        present.insert(catalog_->first);
        uint32_t next = 1;
        for (const uint32_t number : present)
            final_numbers_[number] = next++;
    }

    QPDFObjGen final_id(uint32_t number) const {
        // at() throws for a number that number_consecutively did not see, so this is only for
        // objects that are written.
        return QPDFObjGen(static_cast<int>(final_numbers_.at(number)), 0);
    }

    // Translates in two steps, from the input's own id to the merged number and on to the final
    // one. The returned function holds `this`, so it must not outlive the merger, and before the
    // final numbers exist it would turn every reference into null.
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

    const InflationWatch& watch_;
    std::vector<MergeSource> sources_;
    // Starts at 1 because object number 0 is reserved in PDF.
    uint32_t next_number_ = 1;
    // In output order: input by input, and within each input in the order of its page tree.
    std::vector<CollectedPage> pages_;
    // Keyed by merged number, so build() writes these objects in ascending order.
    std::map<uint32_t, MergedObject> copied_;
    std::optional<std::pair<uint32_t, MergedObject>> tree_;
    std::optional<std::pair<uint32_t, MergedObject>> catalog_;
    std::map<uint32_t, uint32_t> final_numbers_;
};

// --- split ---------------------------------------------------------------------------------

// The document with every page but one deleted, written without touching the parsed source: only
// what the trailer still reaches is written, renumbered in the order it is reached. A deleted
// page is named by nothing (references to it read null), and each page tree node on the way down
// to the kept page lists only the next node, with a count of 1.
class SinglePageCopy {
  public:
    // `pages` are every page of the document; all but `kept` are left out.
    SinglePageCopy(QPDF& pdf, const std::set<QPDFObjGen>& pages, QPDFObjectHandle kept)
        : pdf_(pdf), pages_(pages), kept_(kept.getObjGen()) {
        auto root = pdf_.getRoot().getKey("/Pages");
        // follow_parents fills `path_` as it climbs, even when it fails in the end, so its entries
        // must be cleared before the search from the root.
        if (!follow_parents(kept, root)) {
            // Parent entries that disagree with the tree: find the page from the root down.
            path_.clear();
            std::set<QPDFObjGen> seen;
            search_down(root, kept.getObjGen(), seen);
        }
    }

    // False when no path from the root down to the page was recorded. split_pdf asks this before
    // build(), which relies on the path to cut the tree down to one page.
    bool reaches_root() {
        auto root = pdf_.getRoot().getKey("/Pages");
        return root.isIndirect() && path_.contains(root.getObjGen());
    }

    OutputDocument build() {
        auto trailer = pdf_.getTrailer();
        // Indirect entries are the starting points of the walk, so an indirect catalog is number 1
        // and an indirect /Info that follows it is number 2.
        for (const char* key : {"/Root", "/Info"}) {
            auto value = trailer.getKey(key);
            if (value.isIndirect())
                reach(value);
        }
        // visit() appends to `order_` while this loop runs, so it goes by index and reads the size
        // anew each time; iterators would be invalidated. The loop ends because reach() takes an
        // object only once.
        for (size_t i = 0; i < order_.size(); ++i)
            visit(order_[i]);

        // Used only after the walk is done, when every object to be written has its number. A page
        // left out has none, so references to it become null.
        const RefMap map = [this](QPDFObjGen id) -> std::optional<QPDFObjGen> {
            const auto found = numbers_.find(id);
            if (found == numbers_.end())
                return std::nullopt;
            return QPDFObjGen(static_cast<int>(found->second), 0);
        };
        OutputDocument document;
        document.version = pdf_.getPDFVersion();
        for (auto& object : order_) {
            const auto id = *map(object.getObjGen());
            const auto on_path = path_.find(object.getObjGen());
            if (on_path == path_.end()) {
                document.objects.push_back(output_object(object, id, map));
                continue;
            }
            OutputObject node;
            node.number = static_cast<uint32_t>(id.getObj());
            // The node keeps its other entries, including attributes the page inherits. visit()
            // has already reached the next node, so it has a number to refer to.
            node.body = "<<" + dictionary_entries(object, map, {"/Kids", "/Count"}) + " /Kids [" +
                        reference_text(*map(on_path->second)) + "] /Count 1 >>";
            document.objects.push_back(std::move(node));
        }
        for (const char* key : {"/Root", "/Info"}) {
            auto value = trailer.getKey(key);
            if (value.isIndirect() && numbers_.contains(value.getObjGen()))
                document.trailer +=
                    std::string(" ") + key + " " + reference_text(*map(value.getObjGen()));
        }
        return document;
    }

  private:
    // Climbs from the page and records for each node the child it came from: page 7 under node 4
    // under root 2 gives 4 → 7 and 2 → 4. It succeeds only if the climb ends at the root.
    bool follow_parents(QPDFObjectHandle kept, QPDFObjectHandle root) {
        QPDFObjectHandle child = kept;
        for (auto node = kept.getKey("/Parent"); node.isIndirect() && node.isDictionary();
             node = node.getKey("/Parent")) {
            auto listed = node.getKey("/Kids");
            // emplace refuses a node that was already climbed through, which stops a chain of
            // parents that loops.
            if (!path_.emplace(node.getObjGen(), child.getObjGen()).second || !listed.isArray())
                return false;
            child = node;
        }
        return root.isIndirect() && child.getObjGen() == root.getObjGen();
    }

    // Depth-first search by /Kids. `path_` is filled on the way back from a hit, so it holds only
    // the nodes above the page. `seen` keeps a tree that loops or names a node twice from being
    // searched again.
    bool search_down(QPDFObjectHandle node, QPDFObjGen target, std::set<QPDFObjGen>& seen) {
        if (!node.isIndirect() || !seen.insert(node.getObjGen()).second)
            return false;
        auto kids = node.isDictionary() ? node.getKey("/Kids") : QPDFObjectHandle::newNull();
        if (!kids.isArray())
            return false;
        for (auto& kid : kids.getArrayAsVector()) {
            if (kid.getObjGen() == target || search_down(kid, target, seen)) {
                path_.emplace(node.getObjGen(), kid.getObjGen());
                return true;
            }
        }
        return false;
    }

    // Gives an object its number and queues it, once. Pages other than the kept one are turned
    // away here, which also keeps out what only they refer to.
    void reach(QPDFObjectHandle object) {
        const auto id = object.getObjGen();
        if ((id != kept_ && pages_.contains(id)) || numbers_.contains(id) || object.isNull() ||
            is_file_structure(object))
            return;
        // The number is taken before the object is queued, so `order_[i]` has number i + 1.
        numbers_.emplace(id, static_cast<uint32_t>(numbers_.size() + 1));
        order_.push_back(object);
    }

    void visit(QPDFObjectHandle object) {
        if (const auto on_path = path_.find(object.getObjGen()); on_path != path_.end()) {
            // A node on the way down reaches only the next node, not its other kids.
            for (auto& [key, value] : object.getDictAsMap()) {
                if (key != "/Kids" && key != "/Count")
                    visit_value(value);
            }
            // Looked up by id from the path instead of read from /Kids, so the siblings are not
            // queued.
            reach(pdf_.getObject(on_path->second));
            return;
        }
        // `true` makes visit_value look inside this object. It is indirect itself, so otherwise it
        // would go to reach(), which already knows it, and its contents would be missed.
        visit_value(object.isStream() ? object.getDict() : object, true);
    }

    // Descends through direct arrays and dictionaries and stops at each reference, which is queued
    // for its own visit. The recursion is thus only as deep as the direct nesting within one
    // object.
    void visit_value(QPDFObjectHandle value, bool top = false) {
        if (value.isIndirect() && !top) {
            reach(value);
        } else if (value.isArray()) {
            for (auto& item : value.getArrayAsVector())
                visit_value(item);
        } else if (value.isDictionary()) {
            for (auto& [key, item] : value.getDictAsMap())
                visit_value(item);
        }
    }

    QPDF& pdf_;
    // Held by reference: the caller's set must live as long as this copy.
    const std::set<QPDFObjGen>& pages_;
    QPDFObjGen kept_;
    std::map<QPDFObjGen, QPDFObjGen> path_;  // page tree node → its kid on the way down
    std::map<QPDFObjGen, uint32_t> numbers_;
    std::vector<QPDFObjectHandle> order_;
};

// --- organize ------------------------------------------------------------------------------

bool lists_every_page_once(const std::vector<uint32_t>& order, size_t page_count) {
    // With the sizes equal, every number in range and none repeated, no page can be missing. For
    // three pages 3, 1, 2 passes; 1, 1, 2 and 0, 1, 2 do not. An empty order is refused even for a
    // document without pages, so callers may read its first element.
    if (order.empty() || order.size() != page_count)
        return false;
    std::vector<bool> seen(page_count, false);
    for (const uint32_t number : order) {
        if (number == 0 || number > page_count || seen[number - 1])
            return false;
        seen[number - 1] = true;
    }
    return true;
}

std::vector<QPDFObjectHandle> page_refs_in_order(const std::vector<uint32_t>& order,
                                                 const std::vector<QPDFPageObjectHelper>& pages) {
    std::vector<QPDFObjectHandle> refs;
    refs.reserve(order.size());
    // Page numbers count from 1 and are used unchecked, so lists_every_page_once must have passed.
    for (const uint32_t number : order)
        refs.push_back(pages[number - 1].getObjectHandle());
    return refs;
}

// Hangs every listed page directly under the root node, for trees where they had several
// parents; each page first takes its own copy of what it inherited.
void rebuild_flat(QPDFObjectHandle root, std::vector<QPDFPageObjectHelper>& pages,
                  const std::vector<QPDFObjectHandle>& refs) {
    for (auto& page : pages) {
        // Copying comes before the new /Parent, because the lookup climbs the old parents; the
        // other way round, what the inner nodes supplied would be lost. Those inner nodes stay in
        // the document, but the root no longer lists them.
        hold_inherited_attributes(page, page.getObjectHandle());
        page.getObjectHandle().replaceKey("/Parent", root);
    }
    root.replaceKey("/Kids", QPDFObjectHandle::newArray(refs));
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
        // The set must be complete before the first object is written, since an object may refer
        // to one that comes later.
        written.insert(object.getObjGen());
        objects.push_back(object);
    }
    const RefMap same = [&written](QPDFObjGen id) -> std::optional<QPDFObjGen> {
        return written.contains(id) ? std::optional(id) : std::nullopt;
    };
    OutputDocument document;
    document.version = pdf.getPDFVersion();
    for (auto& object : objects)
        document.objects.push_back(output_object(object, object.getObjGen(), same));
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        auto value = trailer.getKey(key);
        if (value.isNull())
            continue;
        document.trailer += std::string(" ") + key + " ";
        // Handles both forms: a reference such as /Root is written as one, and a direct value such
        // as an /ID array is written in place.
        append_value(document.trailer, value, same);
    }
    return document;
}

}  // namespace

Status merge_pdfs(const std::vector<std::filesystem::path>& inputs, const ReservedOutput& output) {
    // Declared before the merger, which refers to it, and before any input is opened, so that it
    // notes refusals from the first read on.
    InflationWatch watch;
    Merger merger(watch);
    auto document = [&]() -> Result<OutputDocument> {
        try {
            for (const auto& input : inputs) {
                if (auto added = merger.add(input); !added)
                    return added.failure();
            }
            return merger.build();
        } catch (const std::exception& error) {
            return fail("Could not read a page: " + watch.cause_of(error));
        }
    }();
    if (!document)
        return document.failure();
    // A build that succeeded is not enough: the library may have swallowed a refusal and carried
    // on with a damaged stream.
    if (auto refused = refusal_while_reading(watch, "Could not read a page: "); !refused)
        return refused;
    compress_document(*document);
    return save_document(*document, output);
}

Result<std::vector<std::filesystem::path>> split_pdf(const std::filesystem::path& input,
                                                     const std::filesystem::path& folder) {
    InflationWatch watch;
    auto opened = open_pdf(input);
    if (!opened)
        return opened.failure();
    QPDF& pdf = *opened->pdf;
    std::vector<QPDFObjectHandle> pages;
    try {
        pages = walk_page_tree(pdf).pages;
    } catch (const std::exception& error) {
        return fail("Could not open " + path_to_text(input) + ": " + watch.cause_of(error));
    }
    if (auto refused = refusal_while_reading(watch, "Could not open " + path_to_text(input) + ": ");
        !refused)
        return refused.failure();
    if (pages.empty())
        return fail("This PDF has no pages.");
    // Every SinglePageCopy below refers to this set, so it is built once and lives outside the
    // loop.
    std::set<QPDFObjGen> page_ids;
    for (const auto& page : pages)
        page_ids.insert(page.getObjGen());

    const auto stem = derive_output_stem(input);
    // A page that fails takes back the pages written before it: a failed split leaves nothing.
    KeptOutputs written;
    for (size_t keep = 0; keep < pages.size(); ++keep) {
        const std::string number = std::to_string(keep + 1);
        const std::string save_prefix = "Could not save page " + number + ": ";
        OutputDocument document;
        try {
            // Each copy only reads the parsed document, so every page starts from the same state
            // and the file is parsed once.
            SinglePageCopy copy(pdf, page_ids, pages[keep]);
            if (!copy.reaches_root())
                return fail(save_prefix + "its page tree is damaged");
            document = copy.build();
        } catch (const std::exception& error) {
            return fail(save_prefix + watch.cause_of(error));
        }
        // Checked before a file is created, so a page with holes leaves no output behind.
        if (auto refused = refusal_while_reading(watch, save_prefix); !refused)
            return refused.failure();
        auto reserved =
            create_unique_output(folder, stem, "-page-" + number, "pdf", output_mode(input));
        if (!reserved)
            return reserved.failure();
        ReservedOutput output = std::move(*reserved);
        if (auto saved = write_document(document, output, save_prefix); !saved)
            return saved.failure();
        // Handed over only after the write has succeeded.
        if (auto kept = written.keep(output); !kept)
            return kept.failure();
    }
    // Reached only when every page was saved; from here on the files are the caller's.
    return written.release();
}

Status organize_pdf(const std::filesystem::path& input, const std::vector<uint32_t>& order,
                    int32_t rotation, const ReservedOutput& output) {
    InflationWatch watch;
    auto opened = open_pdf(input);
    if (!opened)
        return opened.failure();
    QPDF& pdf = *opened->pdf;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pages = document_pages(pdf);
    } catch (const std::exception& error) {
        return fail("Could not open " + path_to_text(input) + ": " + watch.cause_of(error));
    }
    OutputDocument document;
    try {
        if (!lists_every_page_once(order, pages.size()))
            return fail("List every page number exactly once.");

        auto first = pages[order.front() - 1].getObjectHandle();
        // An uninitialized handle stands for "no parent", so the test below asks isInitialized()
        // before anything else.
        auto parent = first.isDictionary() ? first.getKey("/Parent") : QPDFObjectHandle();
        if (!parent.isInitialized() || !parent.isIndirect())
            return fail("Could not find the page tree.");
        if (!parent.isDictionary())
            return page_tree_update_error();

        const auto refs = page_refs_in_order(order, pages);
        // When all pages share one parent it is enough to reorder that node's kids: the pages
        // still inherit from the same place and need no copies. Pages spread over several nodes
        // may be wanted in an order that no reordering within the nodes can give, so the tree is
        // then flattened.
        const bool one_parent = std::all_of(pages.begin(), pages.end(), [&](auto& page) {
            auto own = page.getObjectHandle().getKey("/Parent");
            return own.isIndirect() && own.getObjGen() == parent.getObjGen();
        });
        if (one_parent) {
            parent.replaceKey("/Kids", QPDFObjectHandle::newArray(refs));
            // Counts each page once, even if the old tree named it several times.
            parent.replaceKey("/Count",
                              QPDFObjectHandle::newInteger(static_cast<long long>(refs.size())));
        } else {
            auto root = pdf.getRoot().getKey("/Pages");
            if (!root.isIndirect() || !root.isDictionary())
                return page_tree_update_error();
            rebuild_flat(root, pages, refs);
        }

        // The rotation replaces a page's own instead of adding to it: 90 turns a page that stood
        // at 180 to 90. 0 leaves the pages as they are.
        if (rotation != 0) {
            for (auto ref : refs) {
                // The loop variable is a copy of the handle, but handles share the object, so the
                // change reaches the document.
                if (ref.isDictionary())
                    ref.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
            }
        }
        // Comes after all the edits, because it turns the objects into text as they are at this
        // moment.
        document = document_as_is(pdf);
    } catch (const std::exception& error) {
        return fail(pdf_save_error(output.path(), watch.cause_of(error)));
    }
    if (auto refused = refusal_while_reading(watch, pdf_save_error(output.path(), "")); !refused)
        return refused;
    compress_document(document);
    return save_document(document, output);
}

}  // namespace orbel

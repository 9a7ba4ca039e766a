#include "knowledge/html/html_tree_wire.h"

#include <gumbo.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace tessaron::html {

namespace {

// Every parser allocation is linked into a list, so the tree is freed in one
// flat pass instead of the parser's recursive destroy, which a deeply nested
// page would drive off the stack.
struct alignas(std::max_align_t) AllocationHeader {
    AllocationHeader *previous;
    AllocationHeader *next;
};

struct TrackedAllocations {
    AllocationHeader head{&head, &head};
    TrackedAllocations() = default;
    TrackedAllocations(const TrackedAllocations &) = delete;
    TrackedAllocations &operator=(const TrackedAllocations &) = delete;
    ~TrackedAllocations() {
        for (AllocationHeader *h = head.next; h != &head;) {
            AllocationHeader *next = h->next;
            std::free(h);
            h = next;
        }
    }
};

// The parser has no way to report a failed allocation; running out of
// memory ends in the same exception as any other allocation of ours.
void *trackedAllocate(void *userdata, size_t size) {
    auto *list = static_cast<TrackedAllocations *>(userdata);
    auto *h = static_cast<AllocationHeader *>(std::malloc(sizeof(AllocationHeader) + size));
    if (!h) throw std::bad_alloc();
    h->previous = &list->head;
    h->next = list->head.next;
    list->head.next->previous = h;
    list->head.next = h;
    return h + 1;
}

void trackedFree(void *, void *p) {
    if (!p) return;
    AllocationHeader *h = static_cast<AllocationHeader *>(p) - 1;
    h->previous->next = h->next;
    h->next->previous = h->previous;
    std::free(h);
}

void *plainAllocate(void *, size_t size) {
    void *p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void plainFree(void *, void *p) {
    std::free(p);
}

void putNumber(std::string &out, std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    out.append(bytes, 4);
}

void putString(std::string &out, const char *data, std::size_t size) {
    putNumber(out, size);
    out.append(data, size);
}

void putString(std::string &out, const char *text) {
    putString(out, text, text ? std::strlen(text) : 0);
}

} // namespace

WireStatus writeTree(const char *html, std::size_t size, const TreeLimits &limits, std::string &out, bool tracked) {
    out.clear();
    TrackedAllocations allocations;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = tracked ? trackedAllocate : plainAllocate;
    options.deallocator = tracked ? trackedFree : plainFree;
    options.userdata = &allocations;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, html, size);
    // Untracked, the tree is left to the end of the process that parsed it.
    if (!output || !output->document) return WireStatus::failed;

    out.append(wireMagic, 4);
    const GumboVector &top = output->document->v.document.children;
    putNumber(out, top.length);
    // Depth first, each node before its children, without recursion.
    std::vector<std::pair<const GumboNode *, std::size_t>> stack;
    for (unsigned i = top.length; i-- > 0;) stack.push_back({static_cast<const GumboNode *>(top.data[i]), 1});
    std::size_t nodes = 0;
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (++nodes > limits.nodes) return out.clear(), WireStatus::limitReached;
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            if (depth > limits.nesting) return out.clear(), WireStatus::limitReached;
            const GumboElement &element = node->v.element;
            if (element.attributes.length > limits.attributes) return out.clear(), WireStatus::limitReached;
            out.push_back(char(wireElement));
            if (element.tag != GUMBO_TAG_UNKNOWN) {
                putString(out, gumbo_normalized_tagname(element.tag));
            } else {
                GumboStringPiece piece = element.original_tag;
                gumbo_tag_from_original_text(&piece);
                putString(out, piece.data, piece.length);
            }
            putNumber(out, element.attributes.length);
            for (unsigned a = 0; a < element.attributes.length; ++a) {
                const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[a]);
                putString(out, attribute->name);
                putString(out, attribute->value);
            }
            putNumber(out, element.children.length);
            for (unsigned c = element.children.length; c-- > 0;)
                stack.push_back({static_cast<const GumboNode *>(element.children.data[c]), depth + 1});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            out.push_back(char(wireText));
            putString(out, node->v.text.text);
            break;
        default:
            out.push_back(char(wireOther));
        }
    }
    return WireStatus::written;
}

} // namespace tessaron::html

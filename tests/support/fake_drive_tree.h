#pragma once

#include <map>
#include <string>
#include <vector>

// The files and folders of a fake cloud drive, with ids, change times and a recycle bin. Not
// locked: the fake drive that owns it guards it.
namespace orvane::test {

struct DriveNode {
    std::string id;
    std::string parent;
    std::string name;
    bool dir = false;
    std::string content;
    long long created_ms = 0;
    long long updated_ms = 0;
    bool trashed = false;
    bool pending = false;  // an upload not yet completed: not in the drive yet
};

class DriveTree {
public:
    explicit DriveTree(std::string root_id, std::string id_prefix)
        : root_(std::move(root_id)), prefix_(std::move(id_prefix)) {}

    const std::string& root() const { return root_; }
    bool is_folder(const std::string& id) const {
        if (id == root_) {
            return true;
        }
        const auto found = nodes_.find(id);
        return found != nodes_.end() && found->second.dir && !found->second.trashed && !found->second.pending;
    }

    // Every node gets a later change time than the one before, a minute apart.
    DriveNode& add(const std::string& parent, const std::string& name, bool dir, std::string content = {}) {
        clock_ms_ += 60000;
        DriveNode node{prefix_ + std::to_string(++next_id_),
                       parent,
                       name,
                       dir,
                       std::move(content),
                       clock_ms_,
                       clock_ms_};
        const std::string id = node.id;
        order_.push_back(id);
        return nodes_[id] = std::move(node);
    }

    // A node in the drive: not in the recycle bin, not an upload still under way.
    DriveNode* find(const std::string& id) {
        DriveNode* node = any(id);
        return node == nullptr || node->trashed || node->pending ? nullptr : node;
    }
    DriveNode* any(const std::string& id) {
        const auto found = nodes_.find(id);
        return found == nodes_.end() ? nullptr : &found->second;
    }

    // Children in the order they were made, recycle bin left out.
    std::vector<const DriveNode*> children(const std::string& parent) const {
        std::vector<const DriveNode*> found;
        for (const std::string& id : order_) {
            const DriveNode& node = nodes_.at(id);
            if (node.parent == parent && !node.trashed && !node.pending) {
                found.push_back(&node);
            }
        }
        return found;
    }

    const DriveNode* child(const std::string& parent, const std::string& name, bool dir) const {
        for (const DriveNode* node : children(parent)) {
            if (node->name == name && node->dir == dir) {
                return node;
            }
        }
        return nullptr;
    }

    // "save.sav" taken: "save(1).sav", then "save(2).sav".
    std::string free_name(const std::string& parent, const std::string& name) const {
        const size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
        std::string candidate = name;
        for (int n = 1; child(parent, candidate, false) != nullptr; ++n) {
            candidate = stem + "(" + std::to_string(n) + ")" + extension;
        }
        return candidate;
    }

    // For setting a drive up: the folder at "a/b/c", made where missing.
    std::string folders(const std::string& path) {
        std::string at = root_;
        size_t start = 0;
        while (start < path.size()) {
            size_t end = path.find('/', start);
            end = end == std::string::npos ? path.size() : end;
            const std::string name = path.substr(start, end - start);
            if (!name.empty()) {
                const DriveNode* found = child(at, name, true);
                at = found != nullptr ? found->id : add(at, name, true).id;
            }
            start = end + 1;
        }
        return at;
    }

    // The live node at "a/b/name" (a file unless `dir`), or null.
    const DriveNode* at(const std::string& path, bool dir = false) const {
        const size_t slash = path.rfind('/');
        std::string parent = root_;
        size_t start = 0;
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        while (start < folder.size()) {
            size_t end = folder.find('/', start);
            end = end == std::string::npos ? folder.size() : end;
            const DriveNode* found = child(parent, folder.substr(start, end - start), true);
            if (found == nullptr) {
                return nullptr;
            }
            parent = found->id;
            start = end + 1;
        }
        return child(parent, slash == std::string::npos ? path : path.substr(slash + 1), dir);
    }

    std::vector<const DriveNode*> recycle_bin() const {
        std::vector<const DriveNode*> found;
        for (const std::string& id : order_) {
            if (nodes_.at(id).trashed) {
                found.push_back(&nodes_.at(id));
            }
        }
        return found;
    }

    size_t folder_count() const {
        size_t count = 0;
        for (const auto& [id, node] : nodes_) {
            count += node.dir && !node.trashed ? 1 : 0;
        }
        return count;
    }

    void trash(const std::string& id) { nodes_.at(id).trashed = true; }

private:
    std::string root_;
    std::string prefix_;
    std::map<std::string, DriveNode> nodes_;
    std::vector<std::string> order_;
    long long next_id_ = 0;
    long long clock_ms_ = 1714557600000;  // 2024-05-01 10:00 UTC
};

}  // namespace orvane::test

// Reads clang's text AST dump of one Objective-C++ file and fails when a class implements a
// method that none of its protocols and no class of its own or above declares. An optional
// delegate method with a misspelt selector compiles cleanly and is simply never called (a
// navigation guard that is never asked allows every navigation), so the compiler cannot
// catch it; this can.
//
// Usage: delegate_methods AST_DUMP
// Exit status 0 when every implemented method is declared, 1 with one line per stray method,
// 2 when the dump cannot be read.

#include <cstddef>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Node {
  std::size_t depth = 0;
  std::string kind;
  std::string text;  // the rest of the line after the kind
  std::vector<std::size_t> children;
};

// One level of the dump's tree is two characters of "| ", "|-", "`-" or spaces.
std::vector<Node> read_tree(std::istream& in) {
  std::vector<Node> nodes;
  std::vector<std::size_t> open;  // index of the last node at each depth
  std::string line;
  while (std::getline(in, line)) {
    std::size_t start = 0;
    while (start < line.size() &&
           (line[start] == '|' || line[start] == ' ' || line[start] == '`' || line[start] == '-')) {
      ++start;
    }
    if (start >= line.size()) continue;
    const std::size_t depth = start / 2;
    const std::size_t kind_end = line.find(' ', start);
    Node node;
    node.depth = depth;
    node.kind =
        line.substr(start, kind_end == std::string::npos ? std::string::npos : kind_end - start);
    if (kind_end != std::string::npos) node.text = line.substr(kind_end + 1);
    nodes.push_back(node);
    const std::size_t index = nodes.size() - 1;
    if (open.size() > depth) open.resize(depth);
    if (depth > 0 && open.size() == depth) nodes[open[depth - 1]].children.push_back(index);
    open.push_back(index);
  }
  return nodes;
}

// The last word of a declaration line: its name.
std::string declared_name(const std::string& text) {
  const std::size_t space = text.find_last_of(' ');
  return space == std::string::npos ? text : text.substr(space + 1);
}

// The quoted name of a reference line: ObjCProtocol 0x... 'NSObject'.
std::string referenced_name(const std::string& text) {
  const std::size_t first = text.find('\'');
  const std::size_t last = text.find('\'', first + 1);
  if (first == std::string::npos || last == std::string::npos) return {};
  return text.substr(first + 1, last - first - 1);
}

// "- webView:decidePolicyForNavigationAction:decisionHandler:" from a method line.
std::string method_key(const std::string& text) {
  for (const std::string_view marker : {std::string_view(" - "), std::string_view(" + ")}) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t begin = at + 3;
    const std::size_t end = text.find(' ', begin);
    return std::string(1, marker[1]) + " " +
           text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  return {};
}

struct Declarations {
  std::map<std::string, std::set<std::string>> methods;    // per protocol or class
  std::map<std::string, std::set<std::string>> protocols;  // adopted or inherited
  std::map<std::string, std::string> superclass;
};

struct Implementation {
  std::string name;
  std::vector<std::string> methods;
};

void collect(const std::vector<Node>& nodes, Declarations& declared,
             std::vector<Implementation>& implemented) {
  for (const Node& node : nodes) {
    const bool protocol = node.kind == "ObjCProtocolDecl";
    const bool interface = node.kind == "ObjCInterfaceDecl";
    const bool category = node.kind == "ObjCCategoryDecl";
    const bool implementation = node.kind == "ObjCImplementationDecl";
    if (!protocol && !interface && !category && !implementation) continue;

    std::string owner = declared_name(node.text);
    if (category) {
      owner.clear();
      for (const std::size_t child : node.children) {
        if (nodes[child].kind == "ObjCInterface") owner = referenced_name(nodes[child].text);
      }
      if (owner.empty()) continue;
    }
    // Protocols and classes are named apart, since a protocol may share a class's name.
    const std::string key = (protocol ? "@protocol " : "@class ") + owner;
    Implementation found{owner, {}};
    for (const std::size_t child : node.children) {
      const Node& c = nodes[child];
      if (c.kind == "ObjCMethodDecl") {
        const std::string method = method_key(c.text);
        if (method.empty()) continue;
        if (implementation) {
          // Accessors the compiler made for a property are declared by that property.
          if (c.text.find(" implicit ") == std::string::npos) found.methods.push_back(method);
        } else {
          declared.methods[key].insert(method);
        }
      } else if (c.kind == "ObjCProtocol" && !implementation) {
        declared.protocols[key].insert("@protocol " + referenced_name(c.text));
      } else if (c.kind == "super" && c.text.starts_with("ObjCInterface") && interface) {
        declared.superclass[key] = "@class " + referenced_name(c.text);
      }
    }
    if (implementation) implemented.push_back(found);
  }
}

// Every declaration that may legitimately define `method` for the class `owner`: its
// protocols with the protocols they inherit, and its own and its superclasses' interfaces.
bool is_declared(const Declarations& declared, const std::string& owner,
                 const std::string& method) {
  std::set<std::string> seen;
  std::vector<std::string> pending{"@class " + owner};
  while (!pending.empty()) {
    const std::string next = pending.back();
    pending.pop_back();
    if (!seen.insert(next).second) continue;
    if (const auto m = declared.methods.find(next); m != declared.methods.end()) {
      if (m->second.contains(method)) return true;
    }
    if (const auto p = declared.protocols.find(next); p != declared.protocols.end()) {
      pending.insert(pending.end(), p->second.begin(), p->second.end());
    }
    if (const auto s = declared.superclass.find(next); s != declared.superclass.end()) {
      pending.push_back(s->second);
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: delegate_methods AST_DUMP\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "delegate_methods: cannot read " << argv[1] << "\n";
    return 2;
  }
  Declarations declared;
  std::vector<Implementation> implemented;
  collect(read_tree(in), declared, implemented);
  if (implemented.empty()) {
    std::cerr << "delegate_methods: no class implementation in " << argv[1] << "\n";
    return 2;
  }
  int stray = 0;
  for (const Implementation& implementation : implemented) {
    for (const std::string& method : implementation.methods) {
      if (is_declared(declared, implementation.name, method)) continue;
      std::cerr << implementation.name << " implements " << method
                << ", which none of its protocols or classes declares: a misspelt delegate "
                   "method is never called.\n";
      ++stray;
    }
  }
  return stray == 0 ? 0 : 1;
}

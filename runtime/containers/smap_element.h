// The links of a search-tree node, and all that can be done with links alone. The trees are not balanced and
// keys often arrive in ascending order, so nothing here recurses.
#pragma once

struct smap_element {
    smap_element* left = nullptr;
    smap_element* right = nullptr;
    smap_element* parent = nullptr;

    smap_element* leftmost();
    smap_element* move_next() const; // in key order; null after the last
    smap_element* next_in_preorder() const;
    smap_element* first_in_postorder();

    // Both relink and never move a node's content, so references to other nodes stay valid.
    void erase_node(smap_element** root);
    void replace_with(smap_element* node, smap_element** root);

private:
    void hand_parent_to(smap_element* node, smap_element** root);
};

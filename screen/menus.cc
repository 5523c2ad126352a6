// Item lists, the menu and list engine, RunMenu, RunSelectionList, AskYesNo.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgfile/msgfile.h"
#include "screen/internal.h"

namespace screen {

namespace screen_internal {

namespace {

// Deletes the items and leaves an empty list that can be filled again. Every ListItem pointer
// handed out for this list is invalid afterwards.
void FreeItems(ItemList* list) {
  ListItem* item = list->first;
  while (item != nullptr) {
    // Read before the delete, since the link is part of the item.
    ListItem* next = item->next;
    delete item;
    item = next;
  }
  list->first = list->last = nullptr;
}

// Copies the text, cut to kItemTextSize - 1 bytes, into a new item at the end. The list owns the
// item. When memory runs out it returns null and the list is unchanged.
ListItem* Append(ItemList* list, const std::string& text) {
  auto* item = new (std::nothrow) ListItem;
  if (item == nullptr) return nullptr;
  const size_t n = std::min(text.size(), kItemTextSize - 1);
  std::memcpy(item->text, text.data(), n);
  item->text[n] = '\0';
  if (list->last) list->last->next = item;
  else list->first = item;
  list->last = item;
  return item;
}

// Folds ASCII letters only; accented letters of the code page match just their own case.
uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

}  // namespace

// Lays out the box, then redraws and waits for a key in turn until on_choice returns something
// other than kStay. The callbacks may open boxes of their own in between, so the layer, the focus
// and the status text are set up again rather than taken as unchanged.
int RunMenuEngine(const MenuLayout& layout, ItemList* list, ListItem* start,
                  const std::function<int(ListItem*, int)>& on_choice) {
  State& s = S();
  std::vector<ListItem*> items;
  // The pointers are gathered once: items added later do not show, and the list must not be freed
  // while the menu runs. An action that needs another list can set this one aside with
  // SaveItemList.
  for (ListItem* i = list->first; i != nullptr; i = i->next) items.push_back(i);
  if (items.empty() || !s.started) return -2;

  const bool marks = layout.list && (layout.options & kListShowMarks);
  const int lead = marks ? 4 : 2;  // blanks (and mark) before a text
  const int max_inner = kScreenColumns - 4;
  int inner = layout.width;
  // Leading columns, the text and two blanks: a 20-character text without marks asks for 2 + 20 +
  // 2 = 24 columns.
  for (ListItem* i : items) inner = std::max(inner, lead + static_cast<int>(std::strlen(i->text)) + 2);
  // A trial wrap at the widest allowed box tells how much room the title wants; the real wrap
  // follows once the width is settled.
  const auto probe = WrapText(layout.title, max_inner - 2);
  for (const auto& l : probe) inner = std::max(inner, static_cast<int>(l.size()) + 2);
  inner = std::min(inner, max_inner);
  std::vector<std::string> title = WrapText(layout.title, inner - 2);
  if (layout.title.empty()) title.clear();

  const int area_rows = s.work_bottom() - s.work_top();
  // The title lines and the rule below them.
  const int head = title.empty() ? 0 : static_cast<int>(title.size()) + 1;
  int visible = layout.visible > 0 ? layout.visible : static_cast<int>(items.size());
  visible = std::min<int>(visible, static_cast<int>(items.size()));
  // With a work area of 18 rows and a one-line title, head is 2 and at most 18 - 2 - 2 = 14 items
  // show; the others are reached by scrolling.
  visible = std::min(visible, area_rows - 2 - head);
  if (visible < 1) {
    ReportFailure(1);
    return -2;
  }
  const int height = 2 + head + visible, width = inner + 2;
  int top = 0, left = 0;
  if (!PlaceBox(height, width, layout.row, layout.column, &top, &left)) {
    ReportFailure(1);
    return -2;
  }

  PromptScope prompt(layout.kind, layout.message);
  // Saved so that a nested box (a question, help) leaves this one as it was.
  const std::string saved_status = s.status_text;
  // Its destructor puts the caller's focus and cursor back on every return from here on.
  SavedFocus saved_focus;

  Layer* layer = OpenLayer(top, left, height, width, true, layout.colour_set);
  // A callback may close layers, so the id is kept across rounds and not the pointer.
  const int layer_id = layer->id;
  const uint8_t text_attr = Attr(layout.colour_set, kText), bar_attr = Attr(layout.colour_set, kBar);
  const uint8_t hot_attr = Attr(layout.colour_set, kHot);
  layer->Frame(kFrameDouble, Attr(layout.colour_set, kFrame));
  for (size_t i = 0; i < title.size(); ++i) {
    const int tw = static_cast<int>(title[i].size());
    // Centred, with an odd blank going to the right: 11 characters in 24 columns get 6 blanks
    // before and 7 after.
    layer->Put(top + 1 + static_cast<int>(i), left + 1 + (inner - tw) / 2, title[i],
               Attr(layout.colour_set, kTitle));
  }
  if (head > 0) layer->Rule(top + head, kFrameDouble, Attr(layout.colour_set, kFrame));
  // With two title lines, these stand at top + 1 and top + 2, the rule at top + 3 and the first
  // item at top + 4.
  const int first_row = top + 1 + head;

  // The bar stays on the first item when start is null or not in the list.
  int bar = 0;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == start) bar = static_cast<int>(i);
  int scroll = 0;
  // -1 matches no item, so the next round sets the status text and reports the item to the
  // callback even if the bar has not moved.
  int last_bar = -1;
  int result = kStay;
  const int count = static_cast<int>(items.size());

  while (result == kStay) {
    // The layer may have moved in the stack; find it again.
    layer = nullptr;
    for (auto& l : s.layers)
      if (l->id == layer_id) layer = l.get();
    if (layer == nullptr) return -2;
    if (bar < scroll) scroll = bar;
    // Scrolls just far enough to show the bar: with 5 visible rows and the bar on item 7, scroll
    // becomes 3 and items 3 to 7 show.
    if (bar >= scroll + visible) scroll = bar - visible + 1;
    for (int r = 0; r < visible; ++r) {
      const int idx = scroll + r;
      const int row = first_row + r;
      const uint8_t a = idx == bar ? bar_attr : text_attr;
      // Blanks the whole row first, which removes the old text and gives the bar its full width.
      layer->Fill(row, left + 1, 1, inner, ' ', a);
      if (idx >= count) continue;
      if (marks && (items[idx]->flags & kItemMarked))
        layer->Put(row, left + 2, std::string(1, '\xFB'), idx == bar ? bar_attr : hot_attr);
      // The limit keeps the last inner column blank, even for a text cut short by the screen
      // width.
      layer->Put(row, left + 1 + lead, items[idx]->text, a, inner - lead - 1);
    }
    // Scroll marks on the frame when items lie beyond the view.
    const uint8_t frame_attr = Attr(layout.colour_set, kFrame);
    // The row above the items is the title rule or, without a title, the top frame, so the line
    // character put back when nothing lies above differs.
    layer->Put(first_row - 1 + (head ? 0 : 0), left + width - 2,
               std::string(1, scroll > 0 ? '\x18' : (head ? '\xC4' : '\xCD')), frame_attr);
    layer->Put(first_row + visible, left + width - 2,
               std::string(1, scroll + visible < count ? '\x19' : '\xCD'), frame_attr);
    SetFocus(first_row + bar - scroll, left + 1, inner);
    s.has_cursor = false;
    if (bar != last_bar) {
      last_bar = bar;
      ListItem* it = items[bar];
      s.status_text = it->help_message == -1 ? std::string() : SlotText(it->slot, it->help_message);
      DrawBottom();
      // Only the program's shared list reports to the callback; the private list of AskYesNo does
      // not.
      if (s.item_callback && list == &s.items) s.item_callback(it, 0);
    }
    {
      // Filled in before the wait, so that a driver sees the item under the bar and its present
      // mark in Display::prompt.
      PromptInfo& info = prompt.info();
      info.has_item = true;
      info.item_value = items[bar]->value;
      info.item_help = items[bar]->help_message;
      info.item_marked = (items[bar]->flags & kItemMarked) != 0;
      info.item_index = bar;
      info.item_count = count;
    }
    const Key key = GetKey();
    if (key.special) {
      switch (key.code) {
        case kKeyUp:
          // A menu wraps around at both ends; a list does so only with kListWrap.
          if (bar > 0) --bar;
          else if (!layout.list || (layout.options & kListWrap)) bar = count - 1;
          break;
        case kKeyDown:
          if (bar + 1 < count) ++bar;
          else if (!layout.list || (layout.options & kListWrap)) bar = 0;
          break;
        case kKeyHome: bar = 0; break;
        case kKeyEnd: bar = count - 1; break;
        // Paging stops at the ends and does not wrap: from item 3 with 5 visible rows it goes to
        // item 0.
        case kKeyPageUp: bar = std::max(0, bar - visible); break;
        case kKeyPageDown: bar = std::min(count - 1, bar + visible); break;
        case kKeyF1: ShowHelp(layout.help_context); break;
        case kKeyEnter: {
          ListItem* it = items[bar];
          if (layout.list && (layout.options & kListMarkOnEnter) && (it->options & kItemMarkable)) {
            // Enter marks the item under the bar only if nothing is marked yet, so marks already
            // set are the whole selection.
            bool any = false;
            for (ListItem* i : items) any = any || (i->flags & kItemMarked);
            if (!any) it->flags |= kItemMarked;
          }
          if (s.item_callback && list == &s.items) s.item_callback(it, 1);
          // Called after the marking above, so the action sees the final marks. On kStay the loop
          // goes on.
          result = on_choice(it, 0);
          last_bar = -1;
          break;
        }
        case kKeyEscape:
          result = on_choice(nullptr, 1);
          last_bar = -1;
          break;
        default:
          Beep();
          break;
      }
    } else if (key.code == ' ' && layout.list && (layout.options & kListMarking)) {
      // Toggles the mark; an item without kItemMarkable only beeps.
      if (items[bar]->options & kItemMarkable) items[bar]->flags ^= kItemMarked;
      else Beep();
    } else {
      // A letter moves the bar to the next item starting with it.
      const uint8_t want = Upper(static_cast<uint8_t>(key.code));
      bool found = false;
      for (int step = 1; step <= count && !found; ++step) {
        // Starts after the bar and comes to the bar's own item last: with 5 items and the bar on 3
        // the order is 4, 0, 1, 2, 3. Repeating a letter thus steps through its items.
        const int idx = (bar + step) % count;
        const char* t = items[idx]->text;
        while (*t == ' ') ++t;
        if (Upper(static_cast<uint8_t>(*t)) == want) {
          bar = idx;
          found = true;
        }
      }
      if (!found) Beep();
    }
  }

  for (auto& l : s.layers)
    if (l->id == layer_id) {
      CloseLayer(l.get());
      // Leaves at once, as the close may have changed the vector being walked.
      break;
    }
  s.status_text = saved_status;
  DrawBottom();
  return result;
}

}  // namespace screen_internal

using namespace screen_internal;

// Sets the current list aside and starts an empty one. Returns 0, with the current list still in
// place, when kSavedItemLists lists are already saved.
int SaveItemList() {
  State& s = S();
  if (static_cast<int>(s.saved_items.size()) >= kSavedItemLists) return 0;
  s.saved_items.push_back(s.items);
  // The saved copy holds the same pointers and now owns the items, so they are dropped here
  // without being freed.
  s.items = ItemList{};
  return 1;
}

void NewItemList() { FreeItems(&S().items); }
void FreeItemList() { FreeItems(&S().items); }

// Frees the current list and brings back the one saved last. With nothing saved it returns 0 and
// keeps the current list.
int RestoreItemList() {
  State& s = S();
  if (s.saved_items.empty()) return 0;
  FreeItems(&s.items);
  s.items = s.saved_items.back();
  s.saved_items.pop_back();
  return 1;
}

void SetItemCallback(ItemCallback callback) { S().item_callback = callback; }

// The text is looked up and copied now, while the help message is looked up in the same slot each
// time the bar reaches the item.
ListItem* AddMenuItem(int16_t text_message, uint16_t value, int slot, int16_t help_message) {
  ListItem* item = Append(&S().items, SlotText(slot, text_message));
  if (item == nullptr) return nullptr;
  item->value = value;
  item->slot = slot;
  item->help_message = help_message;
  return item;
}

ListItem* AddListItem(const char* text, uint16_t data, uint16_t flag, int slot,
                      int16_t help_message) {
  ListItem* item = Append(&S().items, text ? text : "");
  if (item == nullptr) return nullptr;
  item->value = data;
  // The kItemMarkable bit in here decides whether the item can be marked.
  item->options = flag;
  item->slot = slot;
  item->help_message = help_message;
  return item;
}

ListItem* FirstListItem() { return S().items.first; }

int RunMenu(int16_t title_message, int row, int column, int16_t help_context,
            ListItem* preselected, MenuAction action, void* action_args) {
  MenuLayout layout;
  layout.title = Text(title_message);
  layout.message = title_message;
  layout.row = row;
  layout.column = column;
  layout.help_context = help_context;
  layout.colour_set = kColourMenu;
  return RunMenuEngine(layout, &S().items, preselected, [&](ListItem* item, int) {
    const int value = item ? item->value : -1;
    // Without an action the first choice ends the menu with the item's value, or -1 for Escape.
    if (action == nullptr) return value;
    const int r = action(value, action_args);
    // An action returns -1 to keep the menu open. That holds for Escape too, which reaches it as
    // value -1.
    return r == -1 ? kStay : r;
  });
}

int RunSelectionList(int16_t title_message, int row, int column, int16_t help_context,
                     int item_count, int width, uint16_t options, ListItem** selection,
                     ListAction action, void* action_args) {
  MenuLayout layout;
  layout.title = Text(title_message);
  layout.message = title_message;
  layout.kind = PromptInfo::kList;
  layout.row = row;
  layout.column = column;
  layout.help_context = help_context;
  layout.colour_set = kColourList;
  layout.list = true;
  layout.options = options;
  layout.visible = item_count;
  layout.width = width;
  // Read before the run: on entry *selection names the item to start on, later it receives the
  // choice.
  ListItem* start = selection ? *selection : nullptr;
  return RunMenuEngine(layout, &S().items, start, [&](ListItem* item, int event) {
    // Stored before the action runs, so the action can look at it; Escape stores null.
    if (selection) *selection = item;
    if (action == nullptr) return event == 1 ? -1 : 0;
    const int r = action(event, action_args);
    return r == -1 ? kStay : r;
  });
}

int AskYesNo(int16_t question, int row, int column, int default_answer, MenuAction action,
             void* action_args) {
  State& s = S();
  if (!s.started) return -2;
  // A list of its own leaves the program's items alone, so a question can be asked from within a
  // menu action.
  ItemList list;
  ListItem* yes = Append(&list, SlotText(0, msgfile::LibraryMessage(14)));
  ListItem* no = Append(&list, SlotText(0, msgfile::LibraryMessage(9)));
  if (yes == nullptr || no == nullptr) {
    // One of the two may have been added, so the list is freed here as well.
    FreeItems(&list);
    return -2;
  }
  yes->value = 1;
  no->value = 0;
  PushKeyHelp(0, msgfile::LibraryMessage(606), msgfile::LibraryMessage(607),
              msgfile::LibraryMessage(608), msgfile::LibraryMessage(609),
              msgfile::LibraryMessage(610), msgfile::LibraryMessage(611));
  MenuLayout layout;
  layout.title = Text(question);
  layout.message = question;
  layout.kind = PromptInfo::kQuestion;
  layout.row = row;
  layout.column = column;
  layout.colour_set = kColourMenu;
  layout.help_context = msgfile::LibraryMessage(2);
  // Every default other than 1 puts the bar on No.
  const int r = RunMenuEngine(layout, &list, default_answer == 1 ? yes : no,
                              [&](ListItem* item, int) {
                                const int answer = item ? item->value : -1;
                                if (action == nullptr) return answer;
                                const int a = action(answer, action_args);
                                // Here -1 from the action does not keep the box open but lets the
                                // answer stand: after Yes, -1 gives 1 and 5 gives 5.
                                return a == -1 ? answer : a;
                              });
  PopKeyHelp();
  // Freed only now, since the engine works on these items until it returns.
  FreeItems(&list);
  return r;
}

}  // namespace screen

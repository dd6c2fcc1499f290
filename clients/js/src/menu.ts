// Native menus built by the page: the application's menu bar and context menus. Every menu and
// item is a native object the shell keeps for this page under a resource id; clicks on items
// reach the page over a channel per item.

import { Channel, Resource, invoke } from "./core.js";
import type { Position } from "./dpi.js";
import { Image } from "./image.js";
import type { Window } from "./window.js";

export type ItemKind = "MenuItem" | "Predefined" | "Submenu" | "Check" | "Icon";
type Kind = "Menu" | ItemKind;

/** A native icon name, an image, or an image's resource id. */
export type MenuIcon = string | Image | number;

/** Called with the item's id when the user activates it. */
export type MenuAction = (id: string) => void;

export interface MenuItemOptions {
  id?: string;
  text: string;
  enabled?: boolean;
  /** Modifiers and one key joined by "+", for example "Shift+Alt+K". */
  accelerator?: string;
  action?: MenuAction;
}

export interface CheckMenuItemOptions extends MenuItemOptions {
  checked: boolean;
}

export interface IconMenuItemOptions extends MenuItemOptions {
  icon: MenuIcon;
}

export interface SubmenuOptions {
  id?: string;
  text: string;
  enabled?: boolean;
  items?: MenuEntry[];
  icon?: MenuIcon;
}

export interface MenuOptions {
  id?: string;
  items?: MenuEntry[];
}

export type PredefinedItem =
  | "Separator"
  | "Copy"
  | "Cut"
  | "Paste"
  | "SelectAll"
  | "Undo"
  | "Redo"
  | "Minimize"
  | "Maximize"
  | "Fullscreen"
  | "Hide"
  | "HideOthers"
  | "ShowAll"
  | "CloseWindow"
  | "Quit"
  | "About"
  | "Services"
  | "BringAllToFront";

/** What an About item shows; every member is optional. */
export interface AboutMetadata {
  name?: string;
  version?: string;
  shortVersion?: string;
  authors?: string[];
  comments?: string;
  copyright?: string;
  license?: string;
  website?: string;
  websiteLabel?: string;
  credits?: string;
  icon?: MenuIcon;
}

export interface PredefinedMenuItemOptions {
  item: PredefinedItem | { About: AboutMetadata | null };
  text?: string;
}

export type MenuItemLike = MenuItem | CheckMenuItem | IconMenuItem | PredefinedMenuItem | Submenu;

/** An item of a menu: an existing item, or the options of one to create in place. */
export type MenuEntry =
  | MenuItemLike
  | PredefinedMenuItemOptions
  | CheckMenuItemOptions
  | IconMenuItemOptions
  | SubmenuOptions
  | MenuItemOptions;

function iconValue(icon: MenuIcon | null | undefined): unknown {
  return icon instanceof Image ? icon.rid : icon;
}

function clickChannel(action: MenuAction | undefined): Channel<string> | undefined {
  return action ? new Channel<string>(action) : undefined;
}

/** The shell's form of an entry: a reference [rid, kind] or a payload with its click channel. */
function entryValue(entry: MenuEntry): unknown {
  if (entry instanceof MenuItemBase) return [entry.rid, entry.kind];
  const { action, items, icon, ...rest } = entry as MenuItemOptions & SubmenuOptions & AboutHolder;
  const value: Record<string, unknown> = { ...rest };
  if (action) value.handler = clickChannel(action);
  if (items) value.items = items.map(entryValue);
  if (icon !== undefined) value.icon = iconValue(icon);
  if (isAboutItem(value.item)) value.item = { About: aboutValue(value.item.About) };
  return value;
}

type AboutHolder = { item?: unknown };

function isAboutItem(item: unknown): item is { About: AboutMetadata | null } {
  return typeof item === "object" && item !== null && "About" in item;
}

function aboutValue(about: AboutMetadata | null): unknown {
  if (!about) return null;
  const { icon, ...rest } = about;
  return icon === undefined ? rest : { ...rest, icon: iconValue(icon) };
}

async function create(kind: Kind, options: Record<string, unknown>, action?: MenuAction): Promise<[number, string]> {
  const handler = clickChannel(action);
  return invoke<[number, string]>("plugin:menu|new", handler ? { kind, options, handler } : { kind, options });
}

/** Turns an item reference [rid, id, kind] from the shell into an object of its class. */
function fromReference(reference: [number, string, ItemKind]): MenuItemLike {
  const [rid, id, kind] = reference;
  switch (kind) {
    case "MenuItem":
      return new MenuItem(rid, id);
    case "Check":
      return new CheckMenuItem(rid, id);
    case "Icon":
      return new IconMenuItem(rid, id);
    case "Predefined":
      return new PredefinedMenuItem(rid, id);
    case "Submenu":
      return new Submenu(rid, id);
  }
}

abstract class MenuItemBase extends Resource {
  readonly id: string;
  abstract readonly kind: Kind;

  constructor(rid: number, id: string) {
    super(rid);
    this.id = id;
  }

  protected call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:menu|${command}`, { rid: this.rid, kind: this.kind, ...args });
  }
}

/** The items shared by every kind but predefined ones. */
abstract class TextItem extends MenuItemBase {
  text(): Promise<string> {
    return this.call("text");
  }
  async setText(text: string): Promise<void> {
    await this.call("set_text", { text });
  }
  isEnabled(): Promise<boolean> {
    return this.call("is_enabled");
  }
  async setEnabled(enabled: boolean): Promise<void> {
    await this.call("set_enabled", { enabled });
  }
}

abstract class ClickableItem extends TextItem {
  /** Null removes the accelerator. */
  async setAccelerator(accelerator: string | null): Promise<void> {
    await this.call("set_accelerator", { accelerator });
  }
}

export class MenuItem extends ClickableItem {
  readonly kind = "MenuItem" as const;

  static async new(options: MenuItemOptions): Promise<MenuItem> {
    const { action, ...rest } = options;
    const [rid, id] = await create("MenuItem", rest, action);
    return new MenuItem(rid, id);
  }
}

export class CheckMenuItem extends ClickableItem {
  readonly kind = "Check" as const;

  static async new(options: CheckMenuItemOptions): Promise<CheckMenuItem> {
    const { action, ...rest } = options;
    const [rid, id] = await create("Check", rest, action);
    return new CheckMenuItem(rid, id);
  }

  isChecked(): Promise<boolean> {
    return invoke("plugin:menu|is_checked", { rid: this.rid });
  }
  async setChecked(checked: boolean): Promise<void> {
    await invoke("plugin:menu|set_checked", { rid: this.rid, checked });
  }
}

export class IconMenuItem extends ClickableItem {
  readonly kind = "Icon" as const;

  static async new(options: IconMenuItemOptions): Promise<IconMenuItem> {
    const { action, icon, ...rest } = options;
    const [rid, id] = await create("Icon", { ...rest, icon: iconValue(icon) }, action);
    return new IconMenuItem(rid, id);
  }

  /** Null removes the icon. */
  async setIcon(icon: MenuIcon | null): Promise<void> {
    await this.call("set_icon", { icon: iconValue(icon) });
  }
}

export class PredefinedMenuItem extends MenuItemBase {
  readonly kind = "Predefined" as const;

  static async new(options: PredefinedMenuItemOptions): Promise<PredefinedMenuItem> {
    const { item, text } = options;
    const value: Record<string, unknown> = { item: isAboutItem(item) ? { About: aboutValue(item.About) } : item };
    if (text !== undefined) value.text = text;
    const [rid, id] = await create("Predefined", value);
    return new PredefinedMenuItem(rid, id);
  }

  text(): Promise<string> {
    return this.call("text");
  }
  async setText(text: string): Promise<void> {
    await this.call("set_text", { text });
  }
}

type ItemReference = [number, string, ItemKind];

/** The operations of a menu or submenu on its items. */
async function addItems(owner: MenuItemBase, command: string, entries: MenuEntry | MenuEntry[], extra = {}) {
  const items = (Array.isArray(entries) ? entries : [entries]).map(entryValue);
  await invoke(`plugin:menu|${command}`, { rid: owner.rid, kind: owner.kind, items, ...extra });
}

async function removeAt(owner: MenuItemBase, position: number): Promise<MenuItemLike | null> {
  const found = await invoke<ItemReference | null>("plugin:menu|remove_at", { rid: owner.rid, kind: owner.kind, position });
  return found ? fromReference(found) : null;
}

async function listItems(owner: MenuItemBase): Promise<MenuItemLike[]> {
  const found = await invoke<ItemReference[]>("plugin:menu|items", { rid: owner.rid, kind: owner.kind });
  return found.map(fromReference);
}

async function getItem(owner: MenuItemBase, id: string): Promise<MenuItemLike | null> {
  const found = await invoke<ItemReference | null>("plugin:menu|get", { rid: owner.rid, kind: owner.kind, id });
  return found ? fromReference(found) : null;
}

async function popup(owner: MenuItemBase, at?: Position, window?: Window | string): Promise<void> {
  const args: Record<string, unknown> = { rid: owner.rid, kind: owner.kind };
  if (at) args.at = at;
  if (window) args.window = typeof window === "string" ? window : window.label;
  await invoke("plugin:menu|popup", args);
}

export class Submenu extends TextItem {
  readonly kind = "Submenu" as const;

  static async new(options: SubmenuOptions): Promise<Submenu> {
    const { items, icon, ...rest } = options;
    const value: Record<string, unknown> = { ...rest };
    if (items) value.items = items.map(entryValue);
    if (icon !== undefined) value.icon = iconValue(icon);
    const [rid, id] = await create("Submenu", value);
    return new Submenu(rid, id);
  }

  append(items: MenuEntry | MenuEntry[]): Promise<void> {
    return addItems(this, "append", items);
  }
  prepend(items: MenuEntry | MenuEntry[]): Promise<void> {
    return addItems(this, "prepend", items);
  }
  insert(items: MenuEntry | MenuEntry[], position: number): Promise<void> {
    return addItems(this, "insert", items, { position });
  }
  async remove(item: MenuItemLike): Promise<void> {
    await this.call("remove", { item: [item.rid, item.kind] });
  }
  /** The removed item, or null when there is none at that index. */
  removeAt(position: number): Promise<MenuItemLike | null> {
    return removeAt(this, position);
  }
  items(): Promise<MenuItemLike[]> {
    return listItems(this);
  }
  get(id: string): Promise<MenuItemLike | null> {
    return getItem(this, id);
  }
  /** Shows the submenu as a context menu, at the pointer unless `at` is given. */
  popup(at?: Position, window?: Window | string): Promise<void> {
    return popup(this, at, window);
  }
  /** Null removes the icon. */
  async setIcon(icon: MenuIcon | null): Promise<void> {
    await this.call("set_icon", { icon: iconValue(icon) });
  }
  /** Makes this submenu the application's Window menu. */
  async setAsWindowsMenuForNSApp(): Promise<void> {
    await invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
  }
  /** Makes this submenu the application's Help menu. */
  async setAsHelpMenuForNSApp(): Promise<void> {
    await invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
  }
}

/** A menu bar or a context menu. */
export class Menu extends MenuItemBase {
  readonly kind = "Menu" as const;

  static async new(options: MenuOptions = {}): Promise<Menu> {
    const { items, ...rest } = options;
    const value: Record<string, unknown> = { ...rest };
    if (items) value.items = items.map(entryValue);
    const [rid, id] = await create("Menu", value);
    return new Menu(rid, id);
  }

  /** A new menu laid out like the shell's default application menu. */
  static async default(): Promise<Menu> {
    const [rid, id] = await invoke<[number, string]>("plugin:menu|create_default");
    return new Menu(rid, id);
  }

  append(items: MenuEntry | MenuEntry[]): Promise<void> {
    return addItems(this, "append", items);
  }
  prepend(items: MenuEntry | MenuEntry[]): Promise<void> {
    return addItems(this, "prepend", items);
  }
  insert(items: MenuEntry | MenuEntry[], position: number): Promise<void> {
    return addItems(this, "insert", items, { position });
  }
  async remove(item: MenuItemLike): Promise<void> {
    await this.call("remove", { item: [item.rid, item.kind] });
  }
  /** The removed item, or null when there is none at that index. */
  removeAt(position: number): Promise<MenuItemLike | null> {
    return removeAt(this, position);
  }
  items(): Promise<MenuItemLike[]> {
    return listItems(this);
  }
  get(id: string): Promise<MenuItemLike | null> {
    return getItem(this, id);
  }
  /** Shows the menu as a context menu, at the pointer unless `at` is given. */
  popup(at?: Position, window?: Window | string): Promise<void> {
    return popup(this, at, window);
  }

  /** Installs this menu as the application's menu bar; resolves with the one it replaced. */
  async setAsAppMenu(): Promise<Menu | null> {
    const previous = await invoke<[number, string] | null>("plugin:menu|set_as_app_menu", { rid: this.rid });
    return previous ? new Menu(previous[0], previous[1]) : null;
  }

  /** Installs this menu as one window's menu bar (the calling window by default). */
  async setAsWindowMenu(window?: Window | string): Promise<Menu | null> {
    const args: Record<string, unknown> = { rid: this.rid };
    if (window) args.window = typeof window === "string" ? window : window.label;
    const previous = await invoke<[number, string] | null>("plugin:menu|set_as_window_menu", args);
    return previous ? new Menu(previous[0], previous[1]) : null;
  }
}

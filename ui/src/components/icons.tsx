// Line icons on a 24 x 24 view box, stroked in the current text colour.

interface IconProps {
  readonly size: number;
  readonly paths: readonly string[];
}

function Icon({ size, paths }: IconProps) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

export const MinimizeIcon = () => <Icon size={16} paths={["M5 12h14"]} />;
export const CloseIcon = () => <Icon size={16} paths={["M18 6 6 18", "m6 6 12 12"]} />;

export const HomeIcon = () => <Icon size={24} paths={["M3.5 11 12 4l8.5 7", "M6 9.5V20h12V9.5", "M10 20v-5.5h4V20"]} />;

export const GlobeIcon = () => (
  <Icon
    size={24}
    paths={["M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z", "M3.5 9h17", "M3.5 15h17", "M12 3c-3.6 4.5-3.6 13.5 0 18", "M12 3c3.6 4.5 3.6 13.5 0 18"]}
  />
);

export const GearIcon = () => (
  <Icon
    size={24}
    paths={[
      "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
      "M12 5.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13z",
      "M12 2.5v3",
      "M12 18.5v3",
      "M2.5 12h3",
      "M18.5 12h3",
      "m5.3 5.3 2.1 2.1",
      "m16.6 16.6 2.1 2.1",
      "m5.3 18.7 2.1-2.1",
      "m16.6 7.4 2.1-2.1",
    ]}
  />
);
